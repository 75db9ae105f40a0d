CREATE UNIQUE INDEX idx_context_session ON quillmoth_context_record(run_id, producer_id)
  WHERE record_type='session'
