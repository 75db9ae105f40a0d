CREATE VIEW IF NOT EXISTS quillmoth_v_node_anchor_cost AS
SELECT na.node_id, na.anchor_id, na.occurrence_idx, na.anchor_order, e.dur_us AS anchor_dur_us,
       e.role AS anchor_role, e.symbol AS anchor_symbol, e.label AS anchor_label
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_anchor AS a ON a.anchor_id = na.anchor_id
JOIN quillmoth_event AS e ON e.event_id = a.event_id
