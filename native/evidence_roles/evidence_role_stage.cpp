#include "evidence_roles/evidence_role_stage.hpp"

#include <optional>
#include <string>
#include <vector>

#include "evidence_roles/annotated_timeline_views.hpp"
#include "evidence_roles/evidence_role_writers.hpp"
#include "model/timing.hpp"
#include "rules/classification_overrides.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "schema/sidecar_transaction.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kExecError = "failed to materialize evidence-role SQL: ";

SqliteConnection open_evidence_role_database(std::string_view out) {
  return SqliteConnection(std::string(out),
                          SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                          "evidence-role database", "open failed", {.prefix = "failed to prepare evidence-role SQL: "});
}

std::vector<TableSchema> family_schemas() {
  return {table_schema_of(evidence_role_policy_columns()),    table_schema_of(evidence_role_rule_columns()),
          table_schema_of(evidence_role_decision_columns()),  table_schema_of(evidence_role_placement_columns()),
          table_schema_of(replay_unit_anchor_columns()),      table_schema_of(protected_interval_columns()),
          table_schema_of(evidence_role_issue_columns())};
}

// Every table of the family, created when missing; a stored table is kept
// as it is.
const std::string& family_schema_script() {
  static const std::string script = [] {
    std::string text;
    for (const TableSchema& schema : family_schemas()) text += render_create_table(schema) + ";\n";
    return text;
  }();
  return script;
}

// Children before their decisions, the policy last.
constexpr std::string_view kClearedTables[] = {
    "quillmoth_evidence_role_issue",  "quillmoth_evidence_role_placement", "quillmoth_evidence_role_decision",
    "quillmoth_replay_unit_anchor",   "quillmoth_protected_interval",      "quillmoth_evidence_role_rule",
    "quillmoth_evidence_role_policy",
};

template <class Row>
void insert_rows(sqlite3* db, const ColumnList<Row>& list, const std::vector<Row>& rows) {
  SidecarStatement insert(db, render_insert(list), evidence_role_statement_words());
  for (const Row& row : rows) insert_row(insert, list, row);
}

// The columns of quillmoth_evidence_role_decision, each behind `alias.`.
std::string decision_columns(std::string_view alias) {
  std::string text;
  for (const auto& column : evidence_role_decision_columns().columns) {
    if (!text.empty()) text += ", ";
    text += std::string(alias) + "." + column.schema.name;
  }
  return text;
}

// The placement and its decision as every structure branch selects them.
constexpr std::string_view kStructureColumns =
    "SELECT d.decision_id, d.event_id, d.final_role, p.placement_kind, p.placement_id, n.node_id, n.occurrence_idx, "
    "n.view_name, n.coverage_kind FROM quillmoth_evidence_role_placement p "
    "JOIN quillmoth_evidence_role_decision d ON d.decision_id = p.decision_id ";

// Created after the rows are in; kept by later runs.
constexpr const char* kIndexScript = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_event
  ON quillmoth_evidence_role_decision(db_idx, event_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_filter
  ON quillmoth_evidence_role_decision(db_idx, input_provider_scope, final_role, support_state);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_rule
  ON quillmoth_evidence_role_decision(policy_id, rule_id, support_state);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_source
  ON quillmoth_evidence_role_decision(source_table, source_key, db_idx);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_placement_member
  ON quillmoth_evidence_role_placement(placement_kind, placement_id, decision_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_placement_owner
  ON quillmoth_evidence_role_placement(owner_id, placement_kind, decision_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_unit_anchor_anchor
  ON quillmoth_replay_unit_anchor(anchor_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_issue_code
  ON quillmoth_evidence_role_issue(code, support_state, decision_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_protected_interval_range
  ON quillmoth_protected_interval(db_idx, device_id, start_ns, end_ns, protected_interval_id);
)sql";

std::string build_index_view_script() {
  std::string sql = kIndexScript;
  sql += R"sql(
DROP VIEW IF EXISTS quillmoth_v_evidence_role_decision;
CREATE VIEW quillmoth_v_evidence_role_decision AS
SELECT )sql";
  sql += decision_columns("d");
  sql += R"sql(, e.dur_us, e.symbol, e.label, e.raw_label, e.op_type, e.compute_task_type, e.task_type,
       s.source_ordinal, s.source_role, json_extract(s.raw_json, '$.source_path') AS source_path,
       s.raw_json AS source_raw_json
FROM quillmoth_evidence_role_decision d
JOIN quillmoth_event e ON e.event_id = d.event_id AND e.db_idx = d.db_idx AND e.device_id = d.device_id
LEFT JOIN quillmoth_event_source s
  ON s.event_id = d.event_id AND s.db_idx = d.db_idx AND s.device_id = d.device_id AND s.source_ordinal = 0;
DROP VIEW IF EXISTS quillmoth_v_evidence_role_placement;
CREATE VIEW quillmoth_v_evidence_role_placement AS
SELECT d.db_idx, d.device_id, d.decision_id, d.event_id, d.input_provider_scope, d.policy_id, d.rule_id, d.rule_class,
       d.policy_role, d.final_role, d.support_state AS decision_support_state,
       d.reason_code AS decision_reason_code, d.duration_ns, p.placement_order, p.placement_kind, p.placement_id,
       p.owner_id, p.relation_name, p.support_state AS placement_support_state,
       p.reason_code AS placement_reason_code, d.source_table, d.source_key
FROM quillmoth_evidence_role_placement p
JOIN quillmoth_evidence_role_decision d ON d.decision_id = p.decision_id;
DROP VIEW IF EXISTS quillmoth_v_evidence_role_cost_coverage;
CREATE VIEW quillmoth_v_evidence_role_cost_coverage AS
SELECT db_idx, input_provider_scope, policy_id, policy_version, final_role, support_state,
       COUNT(*) AS event_count, SUM(duration_ns) AS retained_duration_ns,
       SUM(CASE WHEN effective_structural_participation = 'identity' THEN duration_ns ELSE 0 END)
         AS identity_duration_ns,
       SUM(CASE WHEN effective_structural_participation = 'identity' THEN 0 ELSE duration_ns END)
         AS non_identity_duration_ns
FROM quillmoth_evidence_role_decision
GROUP BY db_idx, input_provider_scope, policy_id, policy_version, final_role, support_state;
DROP VIEW IF EXISTS quillmoth_v_evidence_role_structure;
CREATE VIEW quillmoth_v_evidence_role_structure AS
)sql";
  const std::string columns(kStructureColumns);
  sql += columns +
         "JOIN quillmoth_viz_node_anchor n ON n.anchor_id = p.placement_id AND n.db_idx = d.db_idx "
         "AND n.device_id = d.device_id WHERE p.placement_kind = 'anchor'\nUNION ALL\n";
  sql += columns +
         "JOIN quillmoth_viz_node_anchor n ON n.anchor_id = p.owner_id AND n.db_idx = d.db_idx "
         "AND n.device_id = d.device_id WHERE p.placement_kind = 'auxiliary_link'\nUNION ALL\n";
  sql += columns +
         "JOIN quillmoth_v_node_graph_body_member n ON n.member_id = p.placement_id AND n.db_idx = d.db_idx "
         "AND n.device_id = d.device_id WHERE p.placement_kind = 'graph_body_member'\nUNION ALL\n";
  sql += columns +
         "JOIN quillmoth_replay_unit_anchor r ON r.replay_unit_id = p.placement_id AND r.db_idx = d.db_idx "
         "AND r.device_id = d.device_id "
         "JOIN quillmoth_viz_node_anchor n ON n.anchor_id = r.anchor_id AND n.db_idx = d.db_idx "
         "AND n.device_id = d.device_id WHERE p.placement_kind = 'replay_unit'\nUNION ALL\n";
  sql += columns +
         "JOIN quillmoth_protected_interval i ON i.protected_interval_id = p.placement_id AND i.db_idx = d.db_idx "
         "AND i.device_id = d.device_id "
         "JOIN quillmoth_replay_unit_anchor r ON r.replay_unit_id = i.replay_unit_id AND r.db_idx = d.db_idx "
         "AND r.device_id = d.device_id "
         "JOIN quillmoth_viz_node_anchor n ON n.anchor_id = r.anchor_id AND n.db_idx = d.db_idx "
         "AND n.device_id = d.device_id WHERE p.placement_kind = 'protected_interval';\n";
  return sql;
}

}  // namespace

std::string_view evidence_role_index_script() { return kIndexScript; }

const std::string& evidence_role_index_view_script() {
  static const std::string script = build_index_view_script();
  return script;
}

void write_evidence_role_tables(std::string_view out, const SignalPolicy& policy, const EvidenceRoleRows& rows,
                                bool timings, DiagnosticsSink& diagnostics) {
  SqliteConnection connection = open_evidence_role_database(out);
  sqlite3* db = connection.handle();
  std::optional<StepClock> clock;
  run_sidecar_transaction(db, kExecError, [&] {
    clock.emplace(timings, diagnostics);
    exec_sqlite(db, family_schema_script(), kExecError);
    for (std::string_view table : kClearedTables) exec_sqlite(db, "DELETE FROM " + std::string(table), kExecError);
    clock->done(TimingKey::evidence_role_schema_clear_ms);
    write_evidence_role_policy(db, policy);
    clock->done(TimingKey::evidence_role_policy_write_ms);
    write_evidence_role_decisions(db, rows);
    clock->done(TimingKey::evidence_role_decision_write_ms);
    insert_rows(db, replay_unit_anchor_columns(), rows.replay_unit_anchors);
    insert_rows(db, protected_interval_columns(), rows.protected_intervals);
    clock->done(TimingKey::evidence_role_compact_relation_write_ms);
    exec_sqlite(db, evidence_role_index_view_script(), kExecError);
    materialize_annotated_timeline_views(connection);
    clock->done(TimingKey::evidence_role_indexes_views_ms);
  });
  clock->done(TimingKey::evidence_role_commit_ms);
  connection.close();
}

void build_and_write_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig& config,
                                    std::uint32_t db_idx, bool auxiliary, const AnchorWindows* windows, bool timings,
                                    DiagnosticsSink& diagnostics) {
  if (config.policy.policy_id.empty()) config.policy = load_default_signal_ruleset("");
  if (!config.classification_overrides.empty()) {
    config.policy = apply_classification_overrides(config.policy, config.classification_overrides);
  }
  const Stopwatch build_watch;
  const EvidenceRoleRows rows = build_evidence_role_rows(profile, config, db_idx, auxiliary, windows);
  if (timings) diagnostics.timing(TimingKey::evidence_role_build_rows_ms, build_watch.elapsed_ms());
  const Stopwatch write_watch;
  write_evidence_role_tables(out, config.policy, rows, timings, diagnostics);
  if (timings) diagnostics.timing(TimingKey::evidence_role_write_rows_ms, write_watch.elapsed_ms());
}

void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, bool auxiliary, bool timings, DiagnosticsSink& diagnostics) {
  build_and_write_evidence_roles(out, profile, config, db_idx, auxiliary, nullptr, timings, diagnostics);
}

void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, const AnchorWindows& windows, bool timings,
                                DiagnosticsSink& diagnostics) {
  build_and_write_evidence_roles(out, profile, config, db_idx, true, &windows, timings, diagnostics);
}

}  // namespace quillmoth
