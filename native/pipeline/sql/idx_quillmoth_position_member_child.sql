CREATE INDEX IF NOT EXISTS idx_quillmoth_position_member_child
  ON quillmoth_position_member (db_idx, tree_id, child_occurrence_id)
