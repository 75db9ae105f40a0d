CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_child
  ON quillmoth_execution_tree_edge (db_idx, tree_id, child_occurrence_id)
