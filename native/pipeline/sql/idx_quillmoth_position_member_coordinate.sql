CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_member_coordinate
  ON quillmoth_position_member (db_idx, tree_id, parent_occurrence_id, slot_ordinal, member_order)
