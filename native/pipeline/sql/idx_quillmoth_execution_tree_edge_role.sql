CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role
  ON quillmoth_execution_tree_edge (db_idx, tree_id, edge_role_id, parent_occurrence_idx, edge_order)
