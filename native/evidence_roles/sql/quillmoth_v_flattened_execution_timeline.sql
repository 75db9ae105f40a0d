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
FROM flat_items f
