CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_lookup
  ON quillmoth_execution_tree_edge (edge_role_id, parent_occurrence_id, parent_occurrence_idx, edge_order)
