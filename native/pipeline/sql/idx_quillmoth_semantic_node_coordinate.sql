CREATE INDEX IF NOT EXISTS idx_quillmoth_semantic_node_coordinate
  ON quillmoth_semantic_node (node_id, db_idx, device_id, tree_id, view_name)
