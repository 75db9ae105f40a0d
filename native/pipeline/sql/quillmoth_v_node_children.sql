CREATE VIEW IF NOT EXISTS quillmoth_v_node_children AS
SELECT e.parent_node_id, e.child_node_id, e.edge_order, child.*
FROM quillmoth_viz_edge AS e
JOIN quillmoth_viz_node AS child ON child.node_id = e.child_node_id
