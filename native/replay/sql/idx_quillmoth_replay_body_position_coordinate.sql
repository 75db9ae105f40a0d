CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_replay_body_position_coordinate ON quillmoth_replay_body_position
  (domain_id, position_ordinal)
