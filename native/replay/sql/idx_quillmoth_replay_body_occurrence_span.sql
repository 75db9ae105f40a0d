CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_body_occurrence_span ON quillmoth_replay_body_pattern_occurrence
  (domain_id, position_start, position_end_exclusive)
