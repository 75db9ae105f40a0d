CREATE VIEW IF NOT EXISTS quillmoth_v_semantic_tree_node AS
SELECT n.*, parent.local_node_id AS parent_local_id, parent.label AS parent_label,
       CASE WHEN COALESCE(n.total_us, 0.0) = 0.0 THEN 0.0 ELSE ROUND(COALESCE(n.comm_us, 0.0) / n.total_us, 6) END AS comm_pct,
       CASE WHEN COALESCE(n.total_us, 0.0) = 0.0 THEN 0.0 ELSE ROUND(COALESCE(n.idle_us, 0.0) / n.total_us, 6) END AS idle_pct
FROM quillmoth_semantic_node AS n
LEFT JOIN quillmoth_semantic_node AS parent ON parent.node_id = n.parent_node_id
