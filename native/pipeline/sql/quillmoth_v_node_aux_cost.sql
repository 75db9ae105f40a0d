CREATE VIEW IF NOT EXISTS quillmoth_v_node_aux_cost AS
SELECT na.node_id, al.anchor_id, al.aux_event_id, al.aux_order, e.dur_us AS aux_dur_us, e.role AS aux_role,
       e.symbol AS aux_symbol, e.label AS aux_label
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_aux_link AS al ON al.anchor_id = na.anchor_id
JOIN quillmoth_event AS e ON e.event_id = al.aux_event_id
