CREATE VIEW IF NOT EXISTS quillmoth_tree_node_anchor AS
SELECT na.node_id, n.local_node_id, na.anchor_id, na.db_idx, na.device_id, na.view_name, na.occurrence_idx,
       na.anchor_order, na.coverage_kind, na.repeat_context, na.compute_us, na.comm_us, na.idle_us, na.total_us,
       na.self_us, na.aux_events, na.aux_us
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id AND n.view_name = na.view_name
