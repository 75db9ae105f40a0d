-- Each cost member of a Position with its launch, anchor and evidence role;
-- its predecessor is the one before it in observed order within its launch.
-- The order is taken on the narrow member keys (the launch's observed-order
-- index covers them) and the wide member row joined back by rowid. The body
-- member is found by its member id; its launch is only compared, so each cost
-- member does not scan every member of its launch.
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
  ON d.event_id = c.event_id AND d.db_idx = c.db_idx AND d.device_id = c.device_id
