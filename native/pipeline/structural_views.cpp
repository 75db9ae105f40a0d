#include "pipeline/structural_views.hpp"

#include <string>

#include "model/timing.hpp"
#include "pipeline/compatibility_indexes.hpp"
#include "pipeline/graph_replay_views.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/runtime_device_views.hpp"
#include "pipeline/semantic_tree_views.hpp"
#include "pipeline/structure_bubble_tables.hpp"
#include "pipeline/tree_node_views.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace quillmoth {

namespace {

// The derived bubble tables, and two of an older layout that are never made
// again; dropped after the views that read them.
constexpr const char* kDropBubbleTables[] = {
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_api_stats",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_api_occurrence",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_occurrence",
    "DROP TABLE IF EXISTS quillmoth_structure_bubble_position",
};

// The registered groups that the phase drops before its creators run. The
// symbol normalisation views drop themselves when they are made; the
// event-reconciliation view is dropped and made by its own creator; the
// replay Position realisation view is only made again by the evidence-role
// stage.
constexpr SqlObjectGroup kDroppedGroups[] = {
    SqlObjectGroup::runtime_device_views,      SqlObjectGroup::structure_bubble_views,
    SqlObjectGroup::cuda_graph_views,          SqlObjectGroup::graph_body_member_view,
    SqlObjectGroup::replay_cost_member_view,   SqlObjectGroup::tree_node_anchor_view,
    SqlObjectGroup::tree_node_occurrence_view, SqlObjectGroup::node_cost_views,
    SqlObjectGroup::tree_node_view,            SqlObjectGroup::semantic_tree_views,
    SqlObjectGroup::replay_position_view,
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
  for (const std::string& statement : sql_object_drop_statements(kDroppedGroups)) exec_sqlite(db, statement, kSidecarExecError);
  for (const char* statement : kDropBubbleTables) exec_sqlite(db, statement, kSidecarExecError);
}

void create_event_reconciliation_view(sqlite3* db) {
  drop_sql_object_group(db, SqlObjectGroup::event_reconciliation_view, kSidecarExecError);
  create_sql_object_group(db, SqlObjectGroup::event_reconciliation_view, kSidecarExecError);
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
    for (const char* table : kAnalyzedTables) exec_sqlite(db, std::string("ANALYZE ") + table, kSidecarExecError);
    clock.done(TimingKey::structural_views_analyze_ms);
  });
  clock.done(TimingKey::structural_views_commit_ms);
}

}  // namespace quillmoth
