CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_parent_lookup
  ON quillmoth_execution_tree_edge (parent_occurrence_id, edge_order)
