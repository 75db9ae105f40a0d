CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_parent_position
  ON quillmoth_execution_tree_edge (db_idx, tree_id, parent_position_id, parent_tree_path, edge_order)
