CREATE INDEX IF NOT EXISTS idx_quillmoth_position_occurrence_population
  ON quillmoth_position_occurrence (db_idx, tree_id, position_id, occurrence_idx)
