CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_replay_body_member_coordinate ON quillmoth_replay_body_position_member
  (domain_id, parent_occurrence_id, slot_ordinal, member_order)
