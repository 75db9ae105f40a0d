CREATE VIEW quillmoth_v_replay_region_annotation_status AS
WITH regions AS (
  SELECT i.db_idx, i.device_id, i.support_state, i.start_ns, i.end_ns,
         fa.anchor_idx AS first_anchor_idx, fa.start_ns AS first_anchor_start_ns,
         la.anchor_idx AS last_anchor_idx, la.end_ns AS last_anchor_end_ns,
         LEAD(fa.anchor_idx) OVER (PARTITION BY i.db_idx, i.device_id
                                   ORDER BY fa.anchor_idx, i.protected_interval_id) AS next_first_anchor_idx
  FROM quillmoth_protected_interval i
  LEFT JOIN quillmoth_anchor fa
    ON fa.anchor_id = i.first_anchor_id AND fa.db_idx = i.db_idx AND fa.device_id = i.device_id
  LEFT JOIN quillmoth_anchor la
    ON la.anchor_id = i.last_anchor_id AND la.db_idx = i.db_idx AND la.device_id = i.device_id
  WHERE i.kind = 'graph_replay_unit'),
summary AS (
  SELECT db_idx, device_id, COUNT(*) AS replay_region_count,
         SUM(CASE WHEN support_state = 'supported' THEN 1 ELSE 0 END) AS supported_region_count,
         SUM(CASE WHEN support_state = 'supported' THEN 0 ELSE 1 END) AS unsupported_region_count,
         SUM(CASE WHEN first_anchor_idx IS NULL OR last_anchor_idx IS NULL OR first_anchor_idx > last_anchor_idx
                  THEN 1 ELSE 0 END) AS invalid_bound_count,
         SUM(CASE WHEN first_anchor_start_ns IS NULL OR last_anchor_end_ns IS NULL
                       OR start_ns <> first_anchor_start_ns OR end_ns <> last_anchor_end_ns
                  THEN 1 ELSE 0 END) AS boundary_time_mismatch_count,
         SUM(CASE WHEN next_first_anchor_idx IS NOT NULL AND last_anchor_idx >= next_first_anchor_idx
                  THEN 1 ELSE 0 END) AS overlap_count
  FROM regions
  GROUP BY db_idx, device_id),
devices AS (SELECT DISTINCT db_idx, device_id FROM quillmoth_anchor)
SELECT d.db_idx, d.device_id,
       COALESCE(s.replay_region_count, 0) AS replay_region_count,
       COALESCE(s.supported_region_count, 0) AS supported_region_count,
       COALESCE(s.unsupported_region_count, 0) AS unsupported_region_count,
       COALESCE(s.invalid_bound_count, 0) AS invalid_bound_count,
       COALESCE(s.boundary_time_mismatch_count, 0) AS boundary_time_mismatch_count,
       COALESCE(s.overlap_count, 0) AS overlap_count,
       CASE WHEN COALESCE(s.replay_region_count, 0) = 0 THEN 'unavailable'
            WHEN s.unsupported_region_count > 0 OR s.invalid_bound_count > 0
                 OR s.boundary_time_mismatch_count > 0 OR s.overlap_count > 0 THEN 'unsupported'
            ELSE 'supported' END AS support_state,
       CASE WHEN COALESCE(s.replay_region_count, 0) = 0 THEN 'no_exact_replay_regions'
            WHEN s.unsupported_region_count > 0 THEN 'non_exact_protected_interval'
            WHEN s.invalid_bound_count > 0 THEN 'invalid_anchor_bounds'
            WHEN s.boundary_time_mismatch_count > 0 THEN 'protected_interval_boundary_mismatch'
            WHEN s.overlap_count > 0 THEN 'overlapping_replay_regions'
            ELSE 'ordered_disjoint_exact_replay_regions' END AS reason_code
FROM devices d
LEFT JOIN summary s ON s.db_idx = d.db_idx AND s.device_id = d.device_id
