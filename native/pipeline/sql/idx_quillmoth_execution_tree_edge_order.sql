CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_order
  ON quillmoth_execution_tree_edge (db_idx, tree_id, parent_occurrence_id, edge_order)
