CREATE VIEW quillmoth_v_tree_edge_role AS
SELECT role.edge_role_id, role.db_idx, role.device_id, role.tree_id, role.view_name, role.parent_position_id,
       role.parent_tree_path, parent.label AS parent_label, role.child_position_id,
       child.node_type AS edge_node_type, child.semantic_kind AS edge_semantic_kind, child.symbol AS edge_symbol,
       child.label AS edge_label, child.category AS edge_category, role.parent_occurrence_count,
       role.concrete_edge_count, role.edges_per_parent_min, role.edges_per_parent_max, role.population_support,
       role.first_edge_order
FROM quillmoth_execution_tree_edge_role AS role
JOIN quillmoth_semantic_node AS parent
  ON parent.node_id = role.parent_position_id AND parent.db_idx = role.db_idx AND parent.device_id = role.device_id
 AND parent.tree_id = role.tree_id AND parent.view_name = role.view_name
JOIN quillmoth_semantic_node AS child
  ON child.node_id = role.child_position_id AND child.db_idx = role.db_idx AND child.device_id = role.device_id
 AND child.tree_id = role.tree_id AND child.view_name = role.view_name
