CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_replay_body_refinement_coordinate
  ON quillmoth_replay_body_position_refinement (domain_id, parent_position_id, slot_ordinal)
