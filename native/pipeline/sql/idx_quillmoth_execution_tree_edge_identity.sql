CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_identity
  ON quillmoth_execution_tree_edge (db_idx, tree_id, edge_id)
