#include "pipeline/structural_views.hpp"

#include <string>

#include "model/timing.hpp"
#include "pipeline/compatibility_indexes.hpp"
#include "pipeline/graph_replay_views.hpp"
#include "pipeline/runtime_device_views.hpp"
#include "pipeline/semantic_tree_views.hpp"
#include "pipeline/structure_bubble_tables.hpp"
#include "pipeline/tree_node_views.hpp"
#include "schema/event_reconciliation_tables.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

namespace {

// Each object is dropped before the objects it reads.
constexpr const char* kDropStructuralViews[] = {
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_host_context",
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_position",
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_api_stats",
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_api_occurrence",
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_runtime_call",
    "DROP VIEW IF EXISTS quillmoth_v_structure_bubble_occurrence",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_api_stats",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_api_occurrence",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_occurrence",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_position",
    "DROP VIEW IF EXISTS quillmoth_v_node_host_activity",
    "DROP VIEW IF EXISTS quillmoth_v_node_host_interval",
    "DROP VIEW IF EXISTS quillmoth_v_node_runtime_call",
    "DROP VIEW IF EXISTS quillmoth_v_anchor_host_activity",
    "DROP VIEW IF EXISTS quillmoth_v_anchor_host_interval",
    "DROP VIEW IF EXISTS quillmoth_v_aux_runtime_call",
    "DROP VIEW IF EXISTS quillmoth_v_anchor_runtime_call",
    "DROP VIEW IF EXISTS quillmoth_v_sync_runtime_call",
    "DROP VIEW IF EXISTS quillmoth_v_runtime_call_family",
    "DROP VIEW IF EXISTS quillmoth_v_runtime_device",
    "DROP VIEW IF EXISTS quillmoth_v_semantic_tree_readable",
    "DROP VIEW IF EXISTS quillmoth_v_semantic_tree_node",
    "DROP VIEW IF EXISTS quillmoth_v_tree_node",
    "DROP VIEW IF EXISTS quillmoth_v_node_children",
    "DROP VIEW IF EXISTS quillmoth_v_node_cost",
    "DROP VIEW IF EXISTS quillmoth_v_node_aux_cost",
    "DROP VIEW IF EXISTS quillmoth_v_node_anchor_cost",
    "DROP VIEW IF EXISTS quillmoth_tree_node_occurrence",
    "DROP VIEW IF EXISTS quillmoth_tree_node_anchor",
    "DROP VIEW IF EXISTS quillmoth_v_cuda_graph_envelope",
    "DROP VIEW IF EXISTS quillmoth_v_cuda_graph_replay",
    "DROP VIEW IF EXISTS quillmoth_v_replay_position_realization_member",
    "DROP VIEW IF EXISTS quillmoth_v_node_replay_cost_member",
    "DROP VIEW IF EXISTS quillmoth_v_node_graph_body_member",
};

// The tables the host-activity and bubble views join, whose statistics let
// SQLite pick the time index for the overlap joins.
constexpr const char* kAnalyzedTables[] = {
    "quillmoth_runtime_call",          "quillmoth_runtime_device_relation",   "quillmoth_anchor_runtime_relation",
    "quillmoth_anchor_host_interval", "quillmoth_anchor_host_activity",      "quillmoth_structure_bubble_occurrence",
};

}  // namespace

const std::vector<StructuralViewCreator>& structural_view_creators() {
  static const std::vector<StructuralViewCreator> creators = {
      {"runtime_device_views", &create_runtime_device_views},
      {"structure_bubble_tables", &create_structure_bubble_tables},
      {"event_reconciliation_view", &create_event_reconciliation_view},
      {"graph_replay_views", &create_graph_replay_views},
      {"graph_body_member_view", &create_graph_body_member_view},
      {"replay_cost_member_view", &create_replay_cost_member_view},
      {"tree_node_anchor_view", &create_tree_node_anchor_view},
      {"tree_node_occurrence_view", &create_tree_node_occurrence_view},
      {"node_cost_views", &create_node_cost_views},
      {"tree_node_view", &create_tree_node_view},
      {"symbol_normalization_views", &create_symbol_normalization_views},
      {"semantic_tree_views", &create_semantic_tree_views},
  };
  return creators;
}

void drop_structural_views(sqlite3* db) {
  for (const char* statement : kDropStructuralViews) exec_sidecar_sql(db, statement);
}

void create_event_reconciliation_view(sqlite3* db) {
  exec_sidecar_sql(db, "DROP VIEW IF EXISTS quillmoth_v_event_reconciliation");
  exec_sidecar_sql(db, std::string(kEventReconciliationViewSql));
}

void create_structural_views(std::string_view path, bool timings, DiagnosticsSink& diagnostics) {
  create_structural_views(path, timings, diagnostics, structural_view_creators());
}

void create_structural_views(std::string_view path, bool timings, DiagnosticsSink& diagnostics,
                             const std::vector<StructuralViewCreator>& creators) {
  StepClock clock(timings, diagnostics);
  ensure_all_compatibility_tables(path);
  clock.done(TimingKey::structural_views_schema_ms);

  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  run_sidecar_transaction(db, [&] {
    drop_structural_views(db);
    clock.done(TimingKey::structural_views_drop_views_ms);
    create_compatibility_indexes(db);
    clock.done(TimingKey::structural_views_indexes_ms);
    for (const StructuralViewCreator& creator : creators) creator.create(db);
    clock.done(TimingKey::structural_views_create_views_ms);
    for (const char* table : kAnalyzedTables) exec_sidecar_sql(db, std::string("ANALYZE ") + table);
    clock.done(TimingKey::structural_views_analyze_ms);
  });
  clock.done(TimingKey::structural_views_commit_ms);
}

}  // namespace quillmoth
