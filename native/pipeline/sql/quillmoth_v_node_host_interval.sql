-- The host interval that starts at a placement's anchor, with the anchor
-- that ends it.
CREATE VIEW IF NOT EXISTS quillmoth_v_node_host_interval AS
SELECT na.node_id, n.local_node_id, na.view_name, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.repeat_context, a.anchor_idx, right_anchor.anchor_idx AS right_anchor_idx, right_anchor.symbol AS right_anchor_symbol, right_anchor.role AS right_anchor_role, ROUND((h.host_end_ns - h.host_start_ns) / 1000.0, 3) AS host_interval_us, 'after_anchor_interval' AS placement_semantics, h.*
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id AND n.view_name = na.view_name
JOIN quillmoth_anchor AS a ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id
JOIN quillmoth_v_anchor_host_interval AS h
  ON h.left_anchor_id = na.anchor_id AND h.db_idx = na.db_idx AND h.device_id = na.device_id
JOIN quillmoth_anchor AS right_anchor
  ON right_anchor.anchor_id = h.right_anchor_id AND right_anchor.db_idx = h.db_idx AND right_anchor.device_id = h.device_id
