CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_parent
  ON quillmoth_execution_tree_edge_role (db_idx, tree_id, parent_position_id, parent_tree_path, first_edge_order)
