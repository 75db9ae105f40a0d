CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_body_pattern_kind ON quillmoth_replay_body_pattern_definition
  (domain_id, node_kind, repeat_count, pattern_id)
