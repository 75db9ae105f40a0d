-- A tree's replay intervals are those of its device; each bound is looked up
-- among the tree's root-body anchors (an anchor id names one anchor of its
-- device), so a bound outside the tree is invalid and the status costs a few
-- index probes per interval, not a pass over the tree. The first failing test
-- names the reason.
CREATE VIEW quillmoth_v_exact_replay_partition_status AS
WITH interval_base AS MATERIALIZED (
  SELECT t.tree_id, t.db_idx, t.device_id, p.protected_interval_id, p.replay_unit_id, p.support_state,
         (SELECT a.anchor_idx FROM quillmoth_anchor a
           WHERE a.anchor_id = p.first_anchor_id AND a.db_idx = t.db_idx AND a.device_id = t.device_id
             AND EXISTS (SELECT 1 FROM quillmoth_tree_node_anchor na
                          WHERE na.anchor_id = a.anchor_id AND +na.node_id = t.root_node_id AND na.db_idx = t.db_idx
                            AND na.device_id = t.device_id AND na.coverage_kind = 'body')) AS first_anchor_idx,
         (SELECT a.anchor_idx FROM quillmoth_anchor a
           WHERE a.anchor_id = p.last_anchor_id AND a.db_idx = t.db_idx AND a.device_id = t.device_id
             AND EXISTS (SELECT 1 FROM quillmoth_tree_node_anchor na
                          WHERE na.anchor_id = a.anchor_id AND +na.node_id = t.root_node_id AND na.db_idx = t.db_idx
                            AND na.device_id = t.device_id AND na.coverage_kind = 'body')) AS last_anchor_idx
  FROM quillmoth_semantic_tree t
  LEFT JOIN quillmoth_protected_interval p
    ON p.db_idx = t.db_idx AND p.device_id = t.device_id AND p.kind = 'graph_replay_unit'
  WHERE t.tree_kind = 'semantic'
),
ordered AS (
  SELECT b.*, LEAD(b.first_anchor_idx) OVER (PARTITION BY b.tree_id, b.db_idx, b.device_id
                                             ORDER BY b.first_anchor_idx, b.protected_interval_id)
                AS next_first_anchor_idx
  FROM interval_base b
),
summary AS (
  SELECT tree_id, db_idx, device_id,
         COUNT(protected_interval_id) AS replay_interval_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL AND support_state = 'supported' THEN 1 ELSE 0 END)
           AS exact_replay_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL AND support_state <> 'supported' THEN 1 ELSE 0 END)
           AS unsupported_interval_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL
                   AND (first_anchor_idx IS NULL OR last_anchor_idx IS NULL OR first_anchor_idx > last_anchor_idx)
                  THEN 1 ELSE 0 END) AS invalid_bound_count,
         SUM(CASE WHEN next_first_anchor_idx IS NOT NULL AND last_anchor_idx >= next_first_anchor_idx
                  THEN 1 ELSE 0 END) AS overlap_count
  FROM ordered
  GROUP BY tree_id, db_idx, device_id
)
SELECT tree_id, db_idx, device_id, replay_interval_count, exact_replay_count, unsupported_interval_count,
       invalid_bound_count, overlap_count,
       CASE WHEN replay_interval_count = 0 OR unsupported_interval_count > 0 OR invalid_bound_count > 0
              OR overlap_count > 0 THEN 'unsupported' ELSE 'supported' END AS support_state,
       CASE WHEN replay_interval_count = 0 THEN 'no_exact_replays'
            WHEN unsupported_interval_count > 0 THEN 'non_exact_protected_interval'
            WHEN invalid_bound_count > 0 THEN 'invalid_anchor_bounds'
            WHEN overlap_count > 0 THEN 'overlapping_replay_intervals'
            ELSE 'ordered_disjoint_exact_replays' END AS reason_code
FROM summary
