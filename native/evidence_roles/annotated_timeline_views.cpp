#include "evidence_roles/annotated_timeline_views.hpp"

#include <string>

#include "schema/augmented_sql.hpp"

namespace quillmoth {

namespace {

// Region status per device timeline; the annotated anchors, one row per
// anchor; the flattened timeline, in which an exactly placed launch anchor
// with body members that have event rows gives way to those members.
//
// An anchor's region is found in one ordered pass per device: the region
// starts are merged into the anchors by anchor index, a running maximum
// carries the latest region start to every anchor after it, and the anchor is
// inside when its index does not pass that region's last anchor. A supported
// device's regions are disjoint, so this is the one region whose range holds
// the anchor, without comparing every anchor with every region. Launches are
// counted per anchor in one grouped pass, so the count that several columns
// read is a column, not a subquery each of them runs again. The flattened
// timeline reads the annotated anchors once, into one temporary table, for
// both its expanded and its retained rows. Members are numbered within their
// launch on the narrow member rows before the wide expanded rows are built.
const char* const kTimelineViewScript = R"sql(
DROP VIEW IF EXISTS quillmoth_v_flattened_execution_timeline;
DROP VIEW IF EXISTS quillmoth_v_annotated_anchor_timeline;
DROP VIEW IF EXISTS quillmoth_v_replay_region_annotation_status;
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
LEFT JOIN summary s ON s.db_idx = d.db_idx AND s.device_id = d.device_id;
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
  ON t.launch_count = 1 AND l.anchor_id = t.anchor_id AND l.db_idx = t.db_idx AND l.device_id = t.device_id;
CREATE VIEW quillmoth_v_flattened_execution_timeline AS
WITH timeline AS MATERIALIZED (SELECT * FROM quillmoth_v_annotated_anchor_timeline),
member_sequence AS MATERIALIZED (
  SELECT m.rowid AS member_rowid,
         ROW_NUMBER() OVER (PARTITION BY m.launch_id, m.db_idx, m.device_id
                            ORDER BY m.start_ns, m.end_ns, m.lane_ordinal, m.task_ordinal, m.member_id) - 1
           AS observed_position_member_order
  FROM quillmoth_graph_body_member m
  WHERE EXISTS (SELECT 1 FROM quillmoth_event e
                WHERE e.event_id = m.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id)),
expandable AS (
  SELECT t.db_idx, t.device_id, t.anchor_idx, t.anchor_id AS position_anchor_id, t.replay_position_id,
         t.replay_occurrence_id, t.protected_interval_id, t.replay_region_start_ns, t.replay_region_end_ns,
         t.replay_region_first_anchor_idx, t.replay_region_last_anchor_idx, t.replay_region_anchor_offset,
         t.replay_pattern_id, t.provider_replay_unit_id, t.graph_launch_occurrence_id, t.replay_body_template_id,
         t.body_id, t.replay_position_member_order, t.replay_position_order, t.graph_provider,
         t.replay_position_match_policy, t.replay_position_association_policy, t.replay_position_evidence_level,
         m.member_id, m.event_id, m.kind AS member_kind, m.lane_ordinal, m.task_ordinal, m.raw_task_id,
         m.start_ns, m.end_ns, m.dur_us,
         e.symbol, e.role, e.label, e.family, e.source_table, e.source_key, e.stream_id, e.category,
         e.semantic_role, e.task_type, q.observed_position_member_order
  FROM timeline t
  CROSS JOIN quillmoth_graph_body_member m
  CROSS JOIN quillmoth_event e
  CROSS JOIN member_sequence q
  WHERE t.replay_annotation_support_state = 'supported' AND t.replay_region_state = 'inside_exact_replay'
    AND t.position_support_state = 'exact_position'
    AND m.launch_id = t.replay_position_id AND m.db_idx = t.db_idx AND m.device_id = t.device_id
    AND e.event_id = m.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id
    AND q.member_rowid = m.rowid),
flat_items AS (
  SELECT 'anchor:' || t.anchor_id AS timeline_item_id, t.db_idx, t.device_id, t.anchor_idx AS mainline_anchor_idx,
         t.anchor_id AS mainline_anchor_id,
         CASE WHEN t.position_support_state = 'exact_position' THEN t.anchor_id END AS position_anchor_id,
         'mainline_anchor' AS item_kind, t.event_id, t.symbol, t.role, t.label, t.family, t.source_table,
         t.source_key, t.stream_id, t.category, t.semantic_role, t.task_type, t.start_ns, t.end_ns, t.dur_us,
         NULL AS member_kind, NULL AS lane_ordinal, NULL AS task_ordinal, NULL AS raw_task_id,
         NULL AS observed_position_member_order,
         t.replay_annotation_support_state, t.replay_annotation_reason_code, t.replay_region_state,
         t.protected_interval_id, t.replay_occurrence_id, t.replay_region_start_ns, t.replay_region_end_ns,
         t.replay_region_first_anchor_idx, t.replay_region_last_anchor_idx, t.replay_region_anchor_offset,
         t.replay_pattern_id, t.provider_replay_unit_id, t.replay_position_id, t.graph_launch_occurrence_id,
         t.replay_body_template_id, t.body_id, t.replay_position_member_order, t.replay_position_order,
         t.graph_provider, t.replay_position_match_policy, t.replay_position_association_policy,
         t.replay_position_evidence_level,
         CASE WHEN t.position_support_state = 'exact_position' THEN 'unexpanded_position_anchor'
              ELSE 'retained_mainline_anchor' END AS flattening_action
  FROM timeline t
  WHERE NOT (t.replay_annotation_support_state = 'supported' AND t.replay_region_state = 'inside_exact_replay'
             AND t.position_support_state = 'exact_position'
             AND EXISTS (SELECT 1 FROM quillmoth_graph_body_member m
                         CROSS JOIN quillmoth_event e
                         WHERE m.launch_id = t.replay_position_id AND m.db_idx = t.db_idx
                           AND m.device_id = t.device_id AND e.event_id = m.event_id AND e.db_idx = m.db_idx
                           AND e.device_id = m.device_id))
  UNION ALL
  SELECT 'member:' || x.member_id, x.db_idx, x.device_id, x.anchor_idx, x.position_anchor_id, x.position_anchor_id,
         'position_member', x.event_id, x.symbol, x.role, x.label, x.family, x.source_table, x.source_key,
         x.stream_id, x.category, x.semantic_role, x.task_type, x.start_ns, x.end_ns, x.dur_us, x.member_kind,
         x.lane_ordinal, x.task_ordinal, x.raw_task_id, x.observed_position_member_order, 'supported',
         'ordered_disjoint_exact_replay_regions', 'inside_exact_replay', x.protected_interval_id,
         x.replay_occurrence_id, x.replay_region_start_ns, x.replay_region_end_ns, x.replay_region_first_anchor_idx,
         x.replay_region_last_anchor_idx, x.replay_region_anchor_offset, x.replay_pattern_id,
         x.provider_replay_unit_id, x.replay_position_id, x.graph_launch_occurrence_id, x.replay_body_template_id,
         x.body_id, x.replay_position_member_order, x.replay_position_order, x.graph_provider,
         x.replay_position_match_policy, x.replay_position_association_policy, x.replay_position_evidence_level,
         'expanded_exact_position_member'
  FROM expandable x)
SELECT f.*,
       ROW_NUMBER() OVER (PARTITION BY f.db_idx, f.device_id
                          ORDER BY f.start_ns, f.end_ns, f.mainline_anchor_idx, f.item_kind, f.timeline_item_id) - 1
         AS timeline_order,
       'one_retained_anchor_or_exact_position_member' AS row_grain,
       'exact_position_expansion_else_mainline_anchor' AS flattening_semantics,
       'region_highlight_not_event_ownership' AS replay_annotation_semantics,
       'timestamp_order_not_dependency' AS observation_semantics,
       'flat_items_may_overlap_do_not_sum_without_cost_lens' AS duration_aggregation_semantics
FROM flat_items f;
)sql";

// Each cost member of a Position with its launch, anchor and evidence role;
// its predecessor is the one before it in observed order within its launch.
// The order is taken on the narrow member keys (the launch's observed-order
// index covers them) and the wide member row joined back by rowid. The body
// member is found by its member id; its launch is only compared, so each cost
// member does not scan every member of its launch.
const char* const kPositionViewScript = R"sql(
DROP VIEW IF EXISTS quillmoth_v_replay_position_realization_member;
CREATE VIEW quillmoth_v_replay_position_realization_member AS
WITH observed AS (
  SELECT c.rowid AS cost_rowid,
         ROW_NUMBER() OVER w - 1 AS observed_order,
         LAG(c.member_id) OVER w AS previous_member_id,
         LAG(c.end_ns) OVER w AS previous_member_end_ns
  FROM quillmoth_replay_cost_member c
  WINDOW w AS (PARTITION BY c.launch_id, c.db_idx, c.device_id
               ORDER BY c.start_ns, c.end_ns, c.lane_ordinal, c.task_ordinal, c.member_id))
SELECT l.anchor_id AS position_anchor_id, c.launch_id, c.cost_unit_id, c.db_idx, c.device_id,
       l.replay_unit_id, l.graph_template_id, l.graph_launch_occurrence_id,
       c.composition_slot_id, c.slot_role, c.slot_order AS position_order, c.replay_body_template_id, c.body_id,
       a.symbol AS position_symbol, a.role AS position_role, a.label AS position_label,
       a.start_ns AS position_start_ns, a.end_ns AS position_end_ns,
       c.member_id, o.observed_order, o.previous_member_id, o.previous_member_end_ns,
       c.stream_id, c.lane_ordinal, c.task_ordinal, c.kind, c.identity,
       d.decision_id AS role_decision_id, d.policy_role, d.final_role, d.policy_structural_participation,
       d.effective_structural_participation, d.support_state AS role_support_state,
       d.reason_code AS role_reason_code, d.rule_id AS role_rule_id,
       c.start_ns, c.end_ns, c.duration_ns, c.relative_start_ns, c.relative_end_ns, c.scheduled_work_share_ppm,
       c.scheduled_work_share_supported, c.scheduled_work_denominator_body_task_sum_ns,
       b.match_policy, b.association_policy, b.evidence_level, b.source_table, b.source_row_id,
       d.source_table AS role_source_table, d.source_key AS role_source_key, c.event_id, c.raw_task_id,
       'exact_graph_body_member' AS membership_relation,
       CASE WHEN a.start_ns IS NULL OR a.end_ns IS NULL THEN 'unavailable'
            WHEN c.start_ns >= a.start_ns AND c.end_ns <= a.end_ns THEN 'contained'
            WHEN c.start_ns < a.end_ns AND c.end_ns > a.start_ns THEN 'boundary_overlap'
            ELSE 'disjoint' END AS interval_relation,
       CASE WHEN o.previous_member_id IS NULL THEN 'first'
            WHEN c.start_ns < o.previous_member_end_ns THEN 'overlaps_previous'
            WHEN c.start_ns = o.previous_member_end_ns THEN 'meets_previous'
            ELSE 'after_previous' END AS observed_relation_to_previous,
       'timestamp_order_not_dependency' AS observation_semantics
FROM observed o
JOIN quillmoth_replay_cost_member c ON c.rowid = o.cost_rowid
JOIN quillmoth_graph_launch l ON l.launch_id = c.launch_id AND l.db_idx = c.db_idx AND l.device_id = c.device_id
JOIN quillmoth_graph_body_member b
  ON b.member_id = c.member_id AND b.db_idx = c.db_idx AND b.device_id = c.device_id AND +b.launch_id = c.launch_id
LEFT JOIN quillmoth_anchor a ON a.anchor_id = l.anchor_id AND a.db_idx = l.db_idx AND a.device_id = l.device_id
LEFT JOIN quillmoth_evidence_role_decision d
  ON d.event_id = c.event_id AND d.db_idx = c.db_idx AND d.device_id = c.device_id;
)sql";

}  // namespace

void materialize_annotated_timeline_views(const SqliteConnection& db) {
  const std::int64_t timeline_tables = query_augmented_count(
      db,
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('quillmoth_anchor','quillmoth_event',"
      "'quillmoth_graph_launch','quillmoth_graph_body_member','quillmoth_protected_interval')",
      "failed to inspect annotated timeline view prerequisites");
  if (timeline_tables == 5) {
    exec_augmented_sql(db, kTimelineViewScript, "failed to materialize replay-annotated timeline views");
  } else {
    exec_augmented_sql(db,
                       "DROP VIEW IF EXISTS quillmoth_v_flattened_execution_timeline;"
                       "DROP VIEW IF EXISTS quillmoth_v_annotated_anchor_timeline;"
                       "DROP VIEW IF EXISTS quillmoth_v_replay_region_annotation_status;",
                       "failed to drop unavailable replay-annotated timeline views");
  }
  const std::int64_t position_tables = query_augmented_count(
      db,
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('quillmoth_replay_cost_member',"
      "'quillmoth_graph_launch','quillmoth_graph_body_member','quillmoth_anchor','quillmoth_evidence_role_decision')",
      "failed to inspect replay Position view prerequisites");
  if (position_tables == 5) {
    exec_augmented_sql(db, kPositionViewScript, "failed to materialize replay Position realization view");
  } else {
    exec_augmented_sql(db, "DROP VIEW IF EXISTS quillmoth_v_replay_position_realization_member",
                       "failed to drop unavailable replay Position realization view");
  }
}

}  // namespace quillmoth
