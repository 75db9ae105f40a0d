CREATE UNIQUE INDEX idx_context_step_id ON quillmoth_context_record(run_id, json_extract(raw_json,'$.step_id'))
  WHERE record_type='step'
