CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_occurrence_identity
  ON quillmoth_position_occurrence (db_idx, tree_id, occurrence_id)
