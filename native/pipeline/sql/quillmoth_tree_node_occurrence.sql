CREATE VIEW IF NOT EXISTS quillmoth_tree_node_occurrence AS
WITH anchor_span AS (
  SELECT na.node_id AS node_id, na.db_idx AS db_idx, na.device_id AS device_id, na.view_name AS view_name,
         na.occurrence_idx AS occurrence_idx,
         MIN(a.anchor_idx) AS anchor_start_idx, MAX(a.anchor_idx) AS anchor_end_idx, COUNT(*) AS anchor_count,
         MIN(a.start_ns) AS start_ns, MAX(a.end_ns) AS end_ns,
         SUM(na.compute_us) AS compute_us, SUM(na.comm_us) AS comm_us, SUM(na.idle_us) AS idle_us,
         SUM(na.total_us) AS total_us, SUM(na.self_us) AS self_us, SUM(na.aux_events) AS aux_events,
         SUM(na.aux_us) AS aux_us, MIN(na.repeat_context) AS repeat_context
  FROM quillmoth_viz_node_anchor AS na
  JOIN quillmoth_anchor AS a
    ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id
  GROUP BY na.node_id, na.db_idx, na.device_id, na.view_name, na.occurrence_idx)
SELECT s.node_id, n.local_node_id, s.db_idx, s.device_id, s.view_name, s.occurrence_idx, s.repeat_context,
       s.anchor_start_idx, s.anchor_end_idx, s.anchor_count, s.start_ns, s.end_ns,
       ROUND(COALESCE(s.compute_us, 0.0), 3) AS compute_us, ROUND(COALESCE(s.comm_us, 0.0), 3) AS comm_us,
       ROUND(COALESCE(s.idle_us, 0.0), 3) AS idle_us, ROUND(COALESCE(s.total_us, 0.0), 3) AS total_us,
       ROUND(COALESCE(s.self_us, 0.0), 3) AS self_us, COALESCE(s.aux_events, 0) AS aux_events,
       ROUND(COALESCE(s.aux_us, 0.0), 3) AS aux_us
FROM anchor_span AS s
JOIN quillmoth_viz_node AS n
  ON n.node_id = s.node_id AND n.db_idx = s.db_idx AND n.device_id = s.device_id AND n.view_name = s.view_name
