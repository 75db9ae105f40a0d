-- An anchor's place in its node occurrence is the number of that
-- occurrence's anchors with a smaller anchor order (equal orders share a
-- place). A rank over the occurrence computes it in one sort instead of a
-- count per row, which on a root occurrence holding every anchor would be
-- quadratic; and since the rank is partitioned by node, a filter on node_id
-- reaches the node-anchor rows before they are ranked and stays an index
-- lookup.
CREATE VIEW IF NOT EXISTS quillmoth_v_node_graph_body_member AS
SELECT na.node_id, na.view_name, na.occurrence_idx, na.idx_in_occurrence, na.anchor_order, na.coverage_kind,
       na.repeat_context, na.compute_us AS anchor_compute_us, na.comm_us AS anchor_comm_us,
       na.idle_us AS anchor_idle_us, na.total_us AS anchor_total_us, na.self_us AS anchor_self_us,
       na.aux_events AS anchor_aux_events, na.aux_us AS anchor_aux_us,
       l.launch_id AS node_launch_id, l.graph_event_id AS node_event_id, l.anchor_id AS node_anchor_id,
       l.replay_unit_id AS node_replay_unit_id, l.graph_template_id AS node_graph_template_id,
       l.graph_launch_occurrence_id AS node_graph_launch_occurrence_id, l.member_order AS node_member_order,
       l.slot_order AS node_slot_order, l.correlation_id AS launch_correlation_id,
       l.match_policy AS launch_match_policy, l.association_policy AS launch_association_policy,
       l.start_ns AS launch_start_ns, l.end_ns AS launch_end_ns, l.dur_us AS launch_dur_us,
       m.member_id, m.db_idx, m.device_id, m.graph_provider, m.replay_unit_id, m.graph_template_id,
       m.graph_launch_occurrence_id, m.body_id, m.replay_body_template_id, m.member_order, m.slot_order,
       m.lane_ordinal, m.task_ordinal, m.kind, m.event_id, m.task_id, m.source_table, m.source_row_id,
       m.raw_task_id, m.start_ns, m.end_ns, m.dur_us, m.correlation_id, m.graph_node_id,
       m.original_graph_node_id, m.match_policy, m.association_policy, m.evidence_level,
       e.symbol AS member_symbol, e.label AS member_label, e.task_type AS member_task_type,
       e.semantic_role AS member_semantic_role
FROM quillmoth_graph_launch AS l
JOIN (SELECT node_id, anchor_id, db_idx, device_id, view_name, occurrence_idx, anchor_order, coverage_kind,
             repeat_context, compute_us, comm_us, idle_us, total_us, self_us, aux_events, aux_us,
             RANK() OVER (PARTITION BY node_id, db_idx, device_id, view_name, occurrence_idx
                          ORDER BY anchor_order) - 1 AS idx_in_occurrence
      FROM quillmoth_viz_node_anchor) AS na
  ON na.anchor_id = l.anchor_id AND na.db_idx = l.db_idx AND na.device_id = l.device_id
JOIN quillmoth_graph_body_member AS m
  ON m.launch_id = l.launch_id AND m.db_idx = l.db_idx AND m.device_id = l.device_id
JOIN quillmoth_event AS e ON e.event_id = m.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id
