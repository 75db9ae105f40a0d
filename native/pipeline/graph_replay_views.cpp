#include "pipeline/graph_replay_views.hpp"

#include <string>

#include "replay/replay_cost_views.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

namespace {

// The joins use the event id alone: a replay's event and anchor are matched
// whatever database or device they were stored under.
constexpr const char* kGraphReplayView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_cuda_graph_replay AS
SELECT g.*, e.symbol, e.label, e.task_type, e.semantic_role, e.semantic_role_reason, a.anchor_idx
FROM quillmoth_cuda_graph_replay AS g
JOIN quillmoth_event AS e ON e.event_id = g.event_id
LEFT JOIN quillmoth_anchor AS a ON a.event_id = e.event_id)sql";

constexpr const char* kGraphEnvelopeView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_cuda_graph_envelope AS
SELECT ge.*, graph_anchor.anchor_idx AS graph_anchor_idx, graph.label AS graph_label,
       graph.stream_id AS graph_stream_id, child.label AS child_label, child.task_type AS child_task_type,
       child.source_table AS child_source_table, child.stream_id AS child_stream_id, child.symbol AS child_symbol,
       child.semantic_role AS child_semantic_role
FROM quillmoth_cuda_graph_envelope AS ge
JOIN quillmoth_event AS graph ON graph.event_id = ge.graph_event_id
LEFT JOIN quillmoth_anchor AS graph_anchor ON graph_anchor.event_id = graph.event_id
JOIN quillmoth_event AS child ON child.event_id = ge.child_event_id)sql";

// An anchor's place in its node occurrence is the number of that
// occurrence's anchors with a smaller anchor order (equal orders share a
// place). A rank over the occurrence computes it in one sort instead of a
// count per row, which on a root occurrence holding every anchor would be
// quadratic; and since the rank is partitioned by node, a filter on node_id
// reaches the node-anchor rows before they are ranked and stays an index
// lookup.
constexpr const char* kGraphBodyMemberView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_node_graph_body_member AS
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
JOIN quillmoth_event AS e ON e.event_id = m.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id)sql";

// Dependent views first: the variant cost reads the placement.
constexpr const char* kDropSymbolNormalizationViews[] = {
    "DROP VIEW IF EXISTS quillmoth_v_symbol_variant_cost",
    "DROP VIEW IF EXISTS quillmoth_v_symbol_normalization_placement",
    "DROP VIEW IF EXISTS quillmoth_v_anchor_symbol_lineage",
};

// A manifest may name a rule like a built-in one, so a rule id alone can
// match two rule rows. The outcome tells which decided: identity, conflict,
// synthetic and unsupported outcomes come from the built-in rules (origin
// "analysis", line 0), every other outcome from a manifest rule.
constexpr const char* kSymbolLineageView = R"sql(CREATE VIEW quillmoth_v_anchor_symbol_lineage AS
SELECT d.*, r.precedence, r.provider_scope, r.source_domain, r.match_mode, r.match_expression, r.required_fields,
       r.description AS rule_description, a.role AS anchor_role, a.start_ns, a.end_ns, a.dur_us
FROM quillmoth_anchor_symbol_normalization AS d
JOIN quillmoth_symbol_normalization_rule AS r
  ON r.policy_id = d.policy_id AND r.policy_version = d.policy_version AND r.rule_id = d.rule_id
 AND (r.rule_origin = 'analysis' AND r.source_line = 0) =
     (d.outcome IN ('identity', 'conflict', 'synthetic', 'unsupported'))
JOIN quillmoth_anchor AS a ON a.anchor_id = d.anchor_id AND a.db_idx = d.db_idx AND a.device_id = d.device_id)sql";

constexpr const char* kSymbolPlacementView = R"sql(CREATE VIEW quillmoth_v_symbol_normalization_placement AS
SELECT d.anchor_id, d.db_idx, d.device_id, d.anchor_idx, d.event_id, d.observed_symbol, d.observed_symbol_source,
       d.structural_symbol, d.policy_id, d.policy_version, d.rule_id, d.outcome, d.reason_code,
       d.candidate_rule_ids, d.source_path, d.source_table, d.source_key, na.node_id, n.local_node_id,
       na.view_name, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.repeat_context,
       a.dur_us AS anchor_dur_us
FROM quillmoth_anchor_symbol_normalization AS d
JOIN quillmoth_anchor AS a ON a.anchor_id = d.anchor_id AND a.db_idx = d.db_idx AND a.device_id = d.device_id
JOIN quillmoth_viz_node_anchor AS na
  ON na.anchor_id = d.anchor_id AND na.db_idx = d.db_idx AND na.device_id = d.device_id
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id
 AND n.view_name = na.view_name)sql";

constexpr const char* kSymbolVariantCostView = R"sql(CREATE VIEW quillmoth_v_symbol_variant_cost AS
SELECT db_idx, device_id, view_name, node_id, local_node_id, anchor_order, structural_symbol, observed_symbol,
       observed_symbol_source, rule_id, outcome, COUNT(*) AS occurrence_count,
       ROUND(SUM(anchor_dur_us), 3) AS total_us, ROUND(AVG(anchor_dur_us), 3) AS avg_us,
       ROUND(MIN(anchor_dur_us), 3) AS min_us, ROUND(MAX(anchor_dur_us), 3) AS max_us
FROM quillmoth_v_symbol_normalization_placement
WHERE coverage_kind = 'self'
GROUP BY db_idx, device_id, view_name, node_id, local_node_id, anchor_order, structural_symbol, observed_symbol,
         observed_symbol_source, rule_id, outcome)sql";

}  // namespace

void create_graph_replay_views(sqlite3* db) {
  exec_sidecar_sql(db, kGraphReplayView);
  exec_sidecar_sql(db, kGraphEnvelopeView);
}

void create_graph_body_member_view(sqlite3* db) { exec_sidecar_sql(db, kGraphBodyMemberView); }

void create_replay_cost_member_view(sqlite3* db) {
  exec_sidecar_sql(db, std::string(kNodeReplayCostMemberViewSql));
}

void create_symbol_normalization_views(sqlite3* db) {
  for (const char* drop : kDropSymbolNormalizationViews) exec_sidecar_sql(db, drop);
  exec_sidecar_sql(db, kSymbolLineageView);
  exec_sidecar_sql(db, kSymbolPlacementView);
  exec_sidecar_sql(db, kSymbolVariantCostView);
}

}  // namespace quillmoth
