CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_refinement_coordinate
  ON quillmoth_position_refinement (db_idx, tree_id, parent_position_id, slot_ordinal)
