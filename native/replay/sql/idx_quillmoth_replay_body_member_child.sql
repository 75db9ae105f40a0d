CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_body_member_child ON quillmoth_replay_body_position_member
  (domain_id, child_occurrence_id)
