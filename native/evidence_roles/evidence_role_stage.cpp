/*
 * Runs the evidence-role stage of a sidecar. It completes the config's policy, builds the decision
 * rows and writes the seven tables of the family into the output database, all in one transaction.
 * The writer creates any missing tables and empties them in child-first order. It then inserts the
 * policy, the decisions, the replay-unit anchors and the protected intervals. Last, it adds the
 * indexes, the decision views and the replay-annotated timeline views. The SQL scripts are built
 * once per process and cached in function-local statics.
 */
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
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace {

// Prefix shared by every script failure in this stage, and by the transaction wrapper, so each of
// these errors names the evidence-role stage.
constexpr std::string_view kExecError = "failed to materialize evidence-role SQL: ";

// Opens for read, write and create without following a symbolic link at `out`. A prepare failure
// on this connection reports the evidence-role statement prefix.
SqliteConnection open_evidence_role_database(std::string_view out) {
  return SqliteConnection(std::string(out),
                          SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                          "evidence-role database", "open failed", {.prefix = "failed to prepare evidence-role SQL: "});
}

// One schema per table of the family, seven in all. Each is built from the same column lists the
// inserts use, so the created tables match the rows written into them.
std::vector<TableSchema> family_schemas() {
  return {table_schema_of(evidence_role_policy_columns()),    table_schema_of(evidence_role_rule_columns()),
          table_schema_of(evidence_role_decision_columns()),  table_schema_of(evidence_role_placement_columns()),
          table_schema_of(replay_unit_anchor_columns()),      table_schema_of(protected_interval_columns()),
          table_schema_of(evidence_role_issue_columns())};
}

// Every table of the family, created when missing; a stored table is kept
// as it is.
const std::string& family_schema_script() {
  // The lambda runs only on the first call. Later calls reuse the same text, so the rendering
  // costs nothing after the first sidecar.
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

// Prepares one insert statement and reuses it for every row of the list. An empty `rows` still
// prepares the statement but writes nothing.
template <class Row>
void insert_rows(sqlite3* db, const ColumnList<Row>& list, const std::vector<Row>& rows) {
  SidecarStatement insert(db, render_insert(list), evidence_role_statement_words());
  for (const Row& row : rows) insert_row(insert, list, row);
}

// The columns of quillmoth_evidence_role_decision, each behind `alias.`.
std::string decision_columns(std::string_view alias) {
  // For alias "d" and columns a and b, this gives "d.a, d.b". The separator is added only once
  // text is not empty, so no comma leads the list.
  std::string text;
  for (const auto& column : evidence_role_decision_columns().columns) {
    if (!text.empty()) text += ", ";
    text += std::string(alias) + "." + column.schema.name;
  }
  return text;
}

// All drops come before any create, so no view is rebuilt while an older one with the same name
// still stands. Only the decision view takes the decision column list; the others render as
// stored.
std::string build_view_script() {
  std::string sql;
  for (const std::string& drop : sql_object_drop_statements(SqlObjectGroup::evidence_role_views)) sql += drop + ";\n";
  const std::string columns = decision_columns("d");
  for (const SqlObject* view : sql_object_group(SqlObjectGroup::evidence_role_views)) {
    sql += view->name == "quillmoth_v_evidence_role_decision"
               ? render_sql_object(*view, {{"decision_columns", columns}})
               : render_sql_object(*view);
    sql += ";\n";
  }
  return sql;
}

// The four decision views, each dropped and made anew.
const std::string& evidence_role_view_script() {
  static const std::string script = build_view_script();
  return script;
}

}  // namespace

// Created after the rows are in; kept by later runs.
const std::string& evidence_role_index_script() {
  // The CREATE statements of the index group, each ended with ";\n" so the whole group runs as one
  // script.
  static const std::string script = [] {
    std::string sql;
    for (const std::string& create : sql_object_create_statements(SqlObjectGroup::evidence_role_indexes)) {
      sql += create + ";\n";
    }
    return sql;
  }();
  return script;
}

const std::string& evidence_role_index_view_script() {
  // Indexes first, then the views, joined once. The writer can then run both after its inserts
  // with a single exec call.
  static const std::string script = evidence_role_index_script() + evidence_role_view_script();
  return script;
}

void write_evidence_role_tables(std::string_view out, const SignalPolicy& policy, const EvidenceRoleRows& rows,
                                bool timings, DiagnosticsSink& diagnostics) {
  SqliteConnection connection = open_evidence_role_database(out);
  sqlite3* db = connection.handle();
  // The clock is made inside the transaction body, so its first step starts after the wrapper has
  // begun. The optional keeps it alive for the commit step timed after the wrapper returns.
  std::optional<StepClock> clock;
  run_sidecar_transaction(db, kExecError, [&] {
    clock.emplace(timings, diagnostics);
    exec_sqlite(db, family_schema_script(), kExecError);
    // DELETE runs in the child-first order of kClearedTables. Old rows of every table are gone
    // before any new row is inserted, and all within the same transaction.
    for (std::string_view table : kClearedTables) exec_sqlite(db, "DELETE FROM " + std::string(table), kExecError);
    clock->done(TimingKey::evidence_role_schema_clear_ms);
    write_evidence_role_policy(db, policy);
    clock->done(TimingKey::evidence_role_policy_write_ms);
    write_evidence_role_decisions(db, rows);
    clock->done(TimingKey::evidence_role_decision_write_ms);
    insert_rows(db, replay_unit_anchor_columns(), rows.replay_unit_anchors);
    insert_rows(db, protected_interval_columns(), rows.protected_intervals);
    clock->done(TimingKey::evidence_role_compact_relation_write_ms);
    // The index and view script comes after the inserts, and the timeline views after it. Both
    // therefore see the rows written in this transaction.
    exec_sqlite(db, evidence_role_index_view_script(), kExecError);
    materialize_annotated_timeline_views(connection);
    clock->done(TimingKey::evidence_role_indexes_views_ms);
  });
  // Taken after the transaction has returned, so this step records the time the commit took.
  clock->done(TimingKey::evidence_role_commit_ms);
  // Closed explicitly once the commit is done, so the database file is released before the stage
  // returns.
  connection.close();
}

void build_and_write_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig& config,
                                    std::uint32_t db_idx, bool auxiliary, const AnchorWindows* windows, bool timings,
                                    DiagnosticsSink& diagnostics) {
  // An empty policy id marks a policy that was never loaded, and the default ruleset replaces it.
  // The overrides below then apply to whichever policy is in place.
  if (config.policy.policy_id.empty()) config.policy = load_default_signal_ruleset("");
  // Overrides are applied after the default is loaded. They therefore change the default ruleset
  // as well as a supplied one.
  if (!config.classification_overrides.empty()) {
    config.policy = apply_classification_overrides(config.policy, config.classification_overrides);
  }
  const Stopwatch build_watch;
  const EvidenceRoleRows rows = build_evidence_role_rows(profile, config, db_idx, auxiliary, windows);
  // The build is timed on its own, and the write below separately, so the two costs stay apart in
  // the diagnostics.
  if (timings) diagnostics.timing(TimingKey::evidence_role_build_rows_ms, build_watch.elapsed_ms());
  const Stopwatch write_watch;
  write_evidence_role_tables(out, config.policy, rows, timings, diagnostics);
  if (timings) diagnostics.timing(TimingKey::evidence_role_write_rows_ms, write_watch.elapsed_ms());
}

// Takes `config` by value, because the body completes its policy in place and the caller's copy
// must stay as it was.
void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, bool auxiliary, bool timings, DiagnosticsSink& diagnostics) {
  build_and_write_evidence_roles(out, profile, config, db_idx, auxiliary, nullptr, timings, diagnostics);
}

// The overload that takes windows always places by auxiliary links and passes the caller's windows
// on, so they are not rebuilt here.
void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, const AnchorWindows& windows, bool timings,
                                DiagnosticsSink& diagnostics) {
  build_and_write_evidence_roles(out, profile, config, db_idx, true, &windows, timings, diagnostics);
}

}  // namespace quillmoth
