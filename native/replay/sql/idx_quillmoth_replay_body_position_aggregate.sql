CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_body_position_aggregate ON quillmoth_replay_body_position
  (aggregate_id)
