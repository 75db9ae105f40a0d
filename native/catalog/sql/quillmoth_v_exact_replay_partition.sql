-- The segments come from the replays alone: X1 before the first, R for each
-- replay, U between two, X2 after the last. Root-body anchors are placed in
-- their segment by one ordered pass per tree: each replay's first and last
-- anchor positions are merged with the anchors in anchor order, a start
-- before an anchor at the same position and an end after it. The replays of
-- a supported tree are ordered and disjoint, so the number of boundaries
-- before an anchor is its segment order: 0 in X1, 2k+1 inside replay k
-- (0-based), 2k+2 in the gap after it or in X2 after the last replay (the one
-- without a next replay).
CREATE VIEW quillmoth_v_exact_replay_partition AS
WITH replay AS MATERIALIZED (
  SELECT s.tree_id, s.db_idx, s.device_id,
         ROW_NUMBER() OVER w - 1 AS replay_index,
         p.protected_interval_id, p.replay_unit_id,
         fa.anchor_idx AS first_anchor_idx, la.anchor_idx AS last_anchor_idx,
         LEAD(p.protected_interval_id) OVER w AS next_protected_interval_id,
         LEAD(p.replay_unit_id) OVER w AS next_replay_unit_id,
         LEAD(fa.anchor_idx) OVER w AS next_first_anchor_idx
  FROM quillmoth_v_exact_replay_partition_status s
  JOIN quillmoth_protected_interval p
    ON p.db_idx = s.db_idx AND p.device_id = s.device_id AND p.kind = 'graph_replay_unit'
   AND p.support_state = 'supported'
  JOIN quillmoth_anchor fa ON fa.anchor_id = p.first_anchor_id AND fa.db_idx = s.db_idx AND fa.device_id = s.device_id
  JOIN quillmoth_anchor la ON la.anchor_id = p.last_anchor_id AND la.db_idx = s.db_idx AND la.device_id = s.device_id
  WHERE s.support_state = 'supported'
  WINDOW w AS (PARTITION BY s.tree_id, s.db_idx, s.device_id ORDER BY fa.anchor_idx, p.protected_interval_id)
),
root_anchor AS (
  SELECT t.tree_id, t.db_idx, t.device_id, a.anchor_idx,
         na.compute_us, na.comm_us, na.idle_us, na.total_us, na.aux_us
  FROM quillmoth_semantic_tree t
  JOIN quillmoth_tree_node_anchor na
    ON na.node_id = t.root_node_id AND na.db_idx = t.db_idx AND na.device_id = t.device_id
   AND na.coverage_kind = 'body'
  JOIN quillmoth_anchor a ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id
  WHERE t.tree_kind = 'semantic'
    AND EXISTS (SELECT 1 FROM replay r
                 WHERE r.tree_id = t.tree_id AND r.db_idx = t.db_idx AND r.device_id = t.device_id)
),
merged AS (
  SELECT tree_id, db_idx, device_id, first_anchor_idx AS anchor_idx, 0 AS row_kind,
         NULL AS compute_us, NULL AS comm_us, NULL AS idle_us, NULL AS total_us, NULL AS aux_us
  FROM replay
  UNION ALL
  SELECT tree_id, db_idx, device_id, last_anchor_idx, 2, NULL, NULL, NULL, NULL, NULL
  FROM replay
  UNION ALL
  SELECT tree_id, db_idx, device_id, anchor_idx, 1, compute_us, comm_us, idle_us, total_us, aux_us
  FROM root_anchor
),
anchor_segment AS (
  SELECT tree_id, db_idx, device_id, anchor_idx, row_kind, compute_us, comm_us, idle_us, total_us, aux_us,
         SUM(row_kind <> 1) OVER (PARTITION BY tree_id, db_idx, device_id ORDER BY anchor_idx, row_kind
                                  ROWS UNBOUNDED PRECEDING) AS segment_order
  FROM merged
),
segment_cost AS (
  SELECT tree_id, db_idx, device_id, segment_order,
         MIN(anchor_idx) AS first_anchor_idx, MAX(anchor_idx) AS last_anchor_idx, COUNT(anchor_idx) AS anchor_count,
         SUM(compute_us) AS compute_us, SUM(comm_us) AS comm_us, SUM(idle_us) AS idle_us,
         SUM(total_us) AS total_us, SUM(aux_us) AS aux_us
  FROM anchor_segment
  WHERE row_kind = 1
  GROUP BY tree_id, db_idx, device_id, segment_order
),
segment AS (
  SELECT tree_id, db_idx, device_id, 0 AS segment_order, 'open_boundary' AS coordinate_kind, 0 AS coordinate_index,
         'X1' AS segment_label, NULL AS left_protected_interval_id,
         protected_interval_id AS right_protected_interval_id, NULL AS left_replay_unit_id,
         replay_unit_id AS right_replay_unit_id
  FROM replay WHERE replay_index = 0
  UNION ALL
  SELECT tree_id, db_idx, device_id, 2 * replay_index + 1, 'replay', replay_index, 'R' || (replay_index + 1),
         protected_interval_id, protected_interval_id, replay_unit_id, replay_unit_id
  FROM replay
  UNION ALL
  SELECT tree_id, db_idx, device_id, 2 * replay_index + 2, 'between_replays', replay_index, 'U' || (replay_index + 1),
         protected_interval_id, next_protected_interval_id, replay_unit_id, next_replay_unit_id
  FROM replay WHERE next_first_anchor_idx IS NOT NULL
  UNION ALL
  SELECT tree_id, db_idx, device_id, 2 * replay_index + 2, 'open_boundary', 1, 'X2',
         protected_interval_id, NULL, replay_unit_id, NULL
  FROM replay WHERE next_first_anchor_idx IS NULL
)
SELECT printf('db%06d:d%06d:%s:replay-partition:%06d', s.db_idx, s.device_id, s.tree_id, s.segment_order)
         AS partition_id,
       s.tree_id, s.db_idx, s.device_id, s.segment_order, s.coordinate_kind, s.coordinate_index, s.segment_label,
       'supported' AS support_state, s.left_protected_interval_id, s.right_protected_interval_id,
       s.left_replay_unit_id, s.right_replay_unit_id, c.first_anchor_idx, c.last_anchor_idx,
       COALESCE(c.anchor_count, 0) AS anchor_count, COALESCE(c.compute_us, 0.0) AS compute_us,
       COALESCE(c.comm_us, 0.0) AS comm_us, COALESCE(c.idle_us, 0.0) AS idle_us,
       COALESCE(c.total_us, 0.0) AS total_us, COALESCE(c.aux_us, 0.0) AS aux_us
FROM segment s
LEFT JOIN segment_cost c
  ON c.tree_id = s.tree_id AND c.db_idx = s.db_idx AND c.device_id = s.device_id
 AND c.segment_order = s.segment_order
