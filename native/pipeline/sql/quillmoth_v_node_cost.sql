CREATE VIEW IF NOT EXISTS quillmoth_v_node_cost AS
SELECT n.*, COALESCE(ac.anchor_us, 0.0) AS sql_anchor_us, COALESCE(xc.aux_us, 0.0) AS sql_aux_us
FROM quillmoth_viz_node AS n
LEFT JOIN (SELECT node_id, SUM(anchor_dur_us) AS anchor_us FROM quillmoth_v_node_anchor_cost GROUP BY node_id) AS ac
  ON ac.node_id = n.node_id
LEFT JOIN (SELECT node_id, SUM(aux_dur_us) AS aux_us FROM quillmoth_v_node_aux_cost GROUP BY node_id) AS xc
  ON xc.node_id = n.node_id
