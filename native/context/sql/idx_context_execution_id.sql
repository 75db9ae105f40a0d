CREATE UNIQUE INDEX idx_context_execution_id ON quillmoth_context_record(json_extract(raw_json,'$.execution_id'))
  WHERE record_type='execution'
