CREATE VIEW IF NOT EXISTS quillmoth_v_node_runtime_call AS
SELECT na.node_id, n.local_node_id, na.view_name, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.repeat_context, a.anchor_idx, d.*
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id AND n.view_name = na.view_name
JOIN quillmoth_anchor AS a ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id
JOIN quillmoth_anchor_runtime_relation AS l ON l.anchor_id = na.anchor_id
JOIN quillmoth_v_runtime_device AS d ON d.relation_id = l.relation_id
