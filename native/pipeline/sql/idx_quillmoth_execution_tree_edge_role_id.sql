CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_id
  ON quillmoth_execution_tree_edge_role (db_idx, tree_id, edge_role_id)
