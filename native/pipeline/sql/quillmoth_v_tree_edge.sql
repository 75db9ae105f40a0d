CREATE VIEW quillmoth_v_tree_edge AS
SELECT edge.edge_id, edge.edge_role_id, edge.edge_order, edge.edge_ordinal_in_role, edge.db_idx, edge.device_id,
       edge.tree_id, edge.view_name, tree.semantic_projection AS cost_view_name, edge.parent_position_id,
       edge.parent_tree_path, edge.parent_occurrence_id, edge.parent_occurrence_idx, edge.parent_repeat_iteration,
       edge.parent_occurrence_path, parent.label AS parent_label, edge.child_position_id, edge.child_occurrence_id,
       edge.child_occurrence_idx, edge.child_repeat_iteration, edge.child_token_start_ordinal,
       edge.child_token_end_exclusive, edge.child_occurrence_path, child.node_type AS edge_node_type,
       child.semantic_kind AS edge_semantic_kind, child.symbol AS edge_symbol, child.label AS edge_label,
       child.category AS edge_category
FROM quillmoth_execution_tree_edge AS edge
JOIN quillmoth_semantic_tree AS tree
  ON tree.tree_id = edge.tree_id AND tree.db_idx = edge.db_idx AND tree.device_id = edge.device_id
 AND tree.view_name = edge.view_name
JOIN quillmoth_semantic_node AS parent
  ON parent.node_id = edge.parent_position_id AND parent.db_idx = edge.db_idx AND parent.device_id = edge.device_id
 AND parent.tree_id = edge.tree_id AND parent.view_name = edge.view_name
JOIN quillmoth_semantic_node AS child
  ON child.node_id = edge.child_position_id AND child.db_idx = edge.db_idx AND child.device_id = edge.device_id
 AND child.tree_id = edge.tree_id AND child.view_name = edge.view_name
