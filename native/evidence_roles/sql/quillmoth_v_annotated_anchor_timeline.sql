-- Region status per device timeline; the annotated anchors, one row per
-- anchor; the flattened timeline, in which an exactly placed launch anchor
-- with body members that have event rows gives way to those members.
--
-- An anchor's region is found in one ordered pass per device: the region
-- starts are merged into the anchors by anchor index, a running maximum
-- carries the latest region start to every anchor after it, and the anchor is
-- inside when its index does not pass that region's last anchor. A supported
-- device's regions are disjoint, so this is the one region whose range holds
-- the anchor, without comparing every anchor with every region. Launches are
-- counted per anchor in one grouped pass, so the count that several columns
-- read is a column, not a subquery each of them runs again. The flattened
-- timeline reads the annotated anchors once, into one temporary table, for
-- both its expanded and its retained rows. Members are numbered within their
-- launch on the narrow member rows before the wide expanded rows are built.
CREATE VIEW quillmoth_v_annotated_anchor_timeline AS
WITH exact_regions AS (
  SELECT i.protected_interval_id, i.db_idx, i.device_id, i.replay_unit_id, i.start_ns, i.end_ns,
         fa.anchor_idx AS first_anchor_idx, la.anchor_idx AS last_anchor_idx
  FROM quillmoth_protected_interval i
  JOIN quillmoth_anchor fa
    ON fa.anchor_id = i.first_anchor_id AND fa.db_idx = i.db_idx AND fa.device_id = i.device_id
  JOIN quillmoth_anchor la
    ON la.anchor_id = i.last_anchor_id AND la.db_idx = i.db_idx AND la.device_id = i.device_id
  WHERE i.kind = 'graph_replay_unit' AND i.support_state = 'supported'),
marks AS (
  SELECT a.rowid AS anchor_rowid, a.db_idx, a.device_id, a.anchor_idx AS mark_idx, 1 AS mark_kind,
         NULL AS region_first_anchor_idx, NULL AS region_last_anchor_idx, NULL AS protected_interval_id,
         NULL AS replay_unit_id, NULL AS region_start_ns, NULL AS region_end_ns
  FROM quillmoth_anchor a
  UNION ALL
  SELECT NULL, r.db_idx, r.device_id, r.first_anchor_idx, 0, r.first_anchor_idx, r.last_anchor_idx,
         r.protected_interval_id, r.replay_unit_id, r.start_ns, r.end_ns
  FROM exact_regions r),
opened AS (
  SELECT m.*, MAX(m.region_first_anchor_idx) OVER (PARTITION BY m.db_idx, m.device_id ORDER BY m.mark_idx, m.mark_kind
                                                   ROWS UNBOUNDED PRECEDING) AS open_first_anchor_idx
  FROM marks m),
anchor_regions AS (
  SELECT o.anchor_rowid, o.mark_kind, o.open_first_anchor_idx,
         MAX(o.region_last_anchor_idx) OVER g AS open_last_anchor_idx,
         MAX(o.protected_interval_id) OVER g AS open_protected_interval_id,
         MAX(o.replay_unit_id) OVER g AS open_replay_unit_id,
         MAX(o.region_start_ns) OVER g AS open_start_ns,
         MAX(o.region_end_ns) OVER g AS open_end_ns
  FROM opened o
  WINDOW g AS (PARTITION BY o.db_idx, o.device_id, o.open_first_anchor_idx)),
launch_counts AS (
  SELECT pl.anchor_id, pl.db_idx, pl.device_id, COUNT(*) AS launch_count
  FROM quillmoth_graph_launch pl
  GROUP BY pl.anchor_id, pl.db_idx, pl.device_id),
annotated AS (
  SELECT a.*, st.support_state AS status_support_state, st.reason_code AS status_reason_code,
         st.replay_region_count AS status_region_count,
         CASE WHEN st.support_state = 'supported' AND ar.open_first_anchor_idx IS NOT NULL
                   AND a.anchor_idx <= ar.open_last_anchor_idx THEN 1 ELSE 0 END AS region_matched,
         ar.open_first_anchor_idx, ar.open_last_anchor_idx, ar.open_protected_interval_id, ar.open_replay_unit_id,
         ar.open_start_ns, ar.open_end_ns, COALESCE(lc.launch_count, 0) AS launch_count
  FROM anchor_regions ar
  JOIN quillmoth_anchor a ON a.rowid = ar.anchor_rowid
  JOIN quillmoth_v_replay_region_annotation_status st ON st.db_idx = a.db_idx AND st.device_id = a.device_id
  LEFT JOIN launch_counts lc
    ON lc.anchor_id = a.anchor_id AND lc.db_idx = a.db_idx AND lc.device_id = a.device_id
  WHERE ar.mark_kind = 1)
SELECT t.anchor_id, t.db_idx, t.device_id, t.anchor_idx, t.event_id, t.step_idx, t.symbol, t.role, t.label, t.family,
       e.source_table, e.source_key, e.stream_id, e.category, e.semantic_role, e.task_type,
       t.start_ns, t.end_ns, t.dur_us,
       t.status_support_state AS replay_annotation_support_state,
       t.status_reason_code AS replay_annotation_reason_code,
       t.status_region_count AS replay_region_count,
       CASE WHEN t.status_support_state = 'supported' AND t.region_matched = 1 THEN 'inside_exact_replay'
            WHEN t.status_support_state = 'supported' THEN 'outside_exact_replay'
            WHEN t.status_support_state = 'unavailable' THEN 'unavailable'
            ELSE 'unsupported' END AS replay_region_state,
       CASE WHEN t.region_matched = 1 THEN t.open_protected_interval_id END AS protected_interval_id,
       CASE WHEN t.region_matched = 1 THEN t.open_replay_unit_id END AS replay_occurrence_id,
       CASE WHEN t.region_matched = 1 THEN t.open_start_ns END AS replay_region_start_ns,
       CASE WHEN t.region_matched = 1 THEN t.open_end_ns END AS replay_region_end_ns,
       CASE WHEN t.region_matched = 1 THEN t.open_first_anchor_idx END AS replay_region_first_anchor_idx,
       CASE WHEN t.region_matched = 1 THEN t.open_last_anchor_idx END AS replay_region_last_anchor_idx,
       CASE WHEN t.region_matched = 1 THEN t.anchor_idx - t.open_first_anchor_idx END AS replay_region_anchor_offset,
       t.launch_count AS position_match_count,
       CASE WHEN t.launch_count = 1 THEN 'exact_position'
            WHEN t.launch_count > 1 THEN 'ambiguous_position_anchor'
            ELSE 'not_position' END AS position_support_state,
       l.launch_id AS replay_position_id, l.graph_provider, l.replay_unit_id AS provider_replay_unit_id,
       l.graph_template_id AS replay_pattern_id, l.graph_launch_occurrence_id, l.replay_body_template_id, l.body_id,
       l.member_order AS replay_position_member_order, l.slot_order AS replay_position_order,
       l.match_policy AS replay_position_match_policy, l.association_policy AS replay_position_association_policy,
       l.evidence_level AS replay_position_evidence_level,
       'one_mainline_anchor' AS row_grain,
       'region_highlight_not_event_ownership' AS replay_annotation_semantics,
       'anchor_order_not_dependency' AS observation_semantics
FROM annotated t
LEFT JOIN quillmoth_event e ON e.event_id = t.event_id AND e.db_idx = t.db_idx AND e.device_id = t.device_id
LEFT JOIN quillmoth_graph_launch l
  ON t.launch_count = 1 AND l.anchor_id = t.anchor_id AND l.db_idx = t.db_idx AND l.device_id = t.device_id
