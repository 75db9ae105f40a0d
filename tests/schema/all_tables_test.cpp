#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "schema/sidecar_transaction.hpp"
#include "schema/table_schemas.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::stored_columns;
using testing::TempDir;

// The main schema in creation order with each table's column count: the
// layout that readers of the sidecar and the augmented database rely on.
const std::vector<std::pair<std::string, std::size_t>> kMainSchema = {
    {"quillmoth_metadata", 2},
    {"quillmoth_event", 22},
    {"quillmoth_event_source", 8},
    {"quillmoth_runtime_call", 19},
    {"quillmoth_device_work", 15},
    {"quillmoth_runtime_device_relation", 13},
    {"quillmoth_anchor_runtime_relation", 5},
    {"quillmoth_anchor_host_interval", 17},
    {"quillmoth_anchor_host_activity", 3},
    {"quillmoth_anchor_host_api_summary", 6},
    {"quillmoth_anchor", 13},
    {"quillmoth_structural_order", 7},
    {"quillmoth_event_reconciliation_policy", 7},
    {"quillmoth_event_reconciliation_rule", 17},
    {"quillmoth_event_reconciliation_decision", 14},
    {"quillmoth_event_reconciliation_member", 21},
    {"quillmoth_symbol_normalization_policy", 6},
    {"quillmoth_symbol_normalization_rule", 14},
    {"quillmoth_anchor_symbol_normalization", 17},
    {"quillmoth_anchor_aux_slot", 10},
    {"quillmoth_aux_link", 11},
    {"quillmoth_cuda_graph_replay", 21},
    {"quillmoth_cuda_graph_envelope", 23},
    {"quillmoth_aclgraph_reconstruction_region", 19},
    {"quillmoth_graph_launch", 20},
    {"quillmoth_graph_body_member", 30},
    {"quillmoth_replay_cost_unit", 9},
    {"quillmoth_replay_cost_launch", 22},
    {"quillmoth_replay_cost_stream", 12},
    {"quillmoth_replay_cost_member", 25},
    {"quillmoth_replay_cost_aggregate", 23},
    {"quillmoth_replay_cost_aggregate_member", 5},
    {"quillmoth_replay_cost_issue", 7},
    {"quillmoth_replay_body_pattern_run", 9},
    {"quillmoth_replay_body_pattern_domain", 21},
    {"quillmoth_replay_body_pattern_definition", 14},
    {"quillmoth_replay_body_pattern_occurrence", 17},
    {"quillmoth_replay_body_position", 16},
    {"quillmoth_replay_body_position_refinement", 6},
    {"quillmoth_replay_body_position_member", 13},
    {"quillmoth_replay_body_pattern_issue", 7},
    {"quillmoth_viz_node", 32},
    {"quillmoth_viz_edge", 8},
    {"quillmoth_viz_node_anchor", 16},
    {"quillmoth_anchor_primary_node", 6},
    {"quillmoth_loop_node", 16},
    {"quillmoth_semantic_tree", 13},
    {"quillmoth_semantic_node", 41},
    {"quillmoth_semantic_edge", 10},
    {"quillmoth_position_refinement", 7},
    {"quillmoth_position_occurrence", 13},
    {"quillmoth_position_member", 14},
    {"quillmoth_execution_tree_edge", 21},
    {"quillmoth_execution_tree_edge_role", 14},
    {"quillmoth_collective_global_link", 21},
    {"quillmoth_anchor_cost_breakdown", 11},
};

std::vector<std::string> expected_columns(const TableSchema& schema) {
  std::vector<std::string> columns;
  for (const ColumnSchema& column : schema.columns) {
    columns.push_back(column.name + " " + std::string(column_type_sql(column.type)) + " " +
                      (column.nullable ? "0" : "1") + " -");
  }
  return columns;
}

std::vector<std::string> stored_schema(const std::string& path) {
  return query_rows(path, "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema ORDER BY rowid");
}

TEST(AllCompatTableSchemas, ListsTheMainSchemaInCreationOrder) {
  const std::vector<TableSchema> schemas = all_compat_table_schemas();
  ASSERT_EQ(schemas.size(), kMainSchema.size());
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    EXPECT_EQ(schemas[i].name, kMainSchema[i].first) << "entry " << i + 1;
    EXPECT_EQ(schemas[i].columns.size(), kMainSchema[i].second) << schemas[i].name;
  }
}

TEST(AllCompatTableSchemas, ListHoldsCopiesOfTheStaticSchemas) {
  std::vector<TableSchema> schemas = all_compat_table_schemas();
  schemas.front().name = "changed";
  schemas.front().columns.clear();
  EXPECT_EQ(&metadata_table_schema(), &metadata_table_schema());
  EXPECT_EQ(metadata_table_schema().name, "quillmoth_metadata");
  EXPECT_EQ(all_compat_table_schemas().front().columns.size(), 2u);
}

TEST(EnsureAllCompatibilityTables, CreatesEveryTableWithItsDeclaredColumnsInListOrder) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);

  const std::vector<std::string> tables =
      query_rows(path, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid");
  const std::vector<TableSchema> schemas = all_compat_table_schemas();
  ASSERT_EQ(tables.size(), schemas.size());
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    EXPECT_EQ(tables[i], schemas[i].name);
    EXPECT_EQ(stored_columns(path, schemas[i].name), expected_columns(schemas[i])) << schemas[i].name;
  }
}

TEST(EnsureAllCompatibilityTables, SecondRunChangesNothing) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);
  testing::create_db_from_sql(path, "INSERT INTO quillmoth_metadata VALUES ('k', 'v');");
  const std::vector<std::string> before = stored_schema(path);
  ensure_all_compatibility_tables(path);
  EXPECT_EQ(stored_schema(path), before);
  EXPECT_EQ(query_rows(path, "SELECT key, value FROM quillmoth_metadata"), std::vector<std::string>{"k|v"});
}

TEST(EnsureAllCompatibilityTables, StaleVizNodeAnchorGainsTheCostColumnsWithZeroInOldRows) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "schema_stale_layout");
  ensure_all_compatibility_tables(path);

  const std::vector<std::string> columns = stored_columns(path, "quillmoth_viz_node_anchor");
  ASSERT_EQ(columns.size(), 16u);
  const std::vector<std::string> added(columns.begin() + 9, columns.end());
  EXPECT_EQ(added, (std::vector<std::string>{"compute_us REAL 1 0.0", "comm_us REAL 1 0.0", "idle_us REAL 1 0.0",
                                             "total_us REAL 1 0.0", "self_us REAL 1 0.0", "aux_events REAL 1 0.0",
                                             "aux_us REAL 1 0.0"}));
  EXPECT_EQ(query_rows(path, "SELECT node_id, repeat_context, compute_us, aux_us FROM quillmoth_viz_node_anchor"),
            std::vector<std::string>{"node-N001||0.0|0.0"});
  // The reconciliation tables of the old layout are left to their writer.
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_rule").size(), 2u);
}

TEST(EnsureCompatibilityTables, AddsOnlyTheMissingCostColumnsInTheirFixedOrder) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE quillmoth_viz_node_anchor (node_id TEXT NOT NULL, total_us REAL, "
                              "compute_us REAL);");
  ensure_compatibility_tables(path, {viz_node_anchor_table_schema()});
  EXPECT_EQ(stored_columns(path, "quillmoth_viz_node_anchor"),
            (std::vector<std::string>{"node_id TEXT 1 -", "total_us REAL 0 -", "compute_us REAL 0 -",
                                      "comm_us REAL 1 0.0", "idle_us REAL 1 0.0", "self_us REAL 1 0.0",
                                      "aux_events REAL 1 0.0", "aux_us REAL 1 0.0"}));
}

TEST(EnsureCompatibilityTables, ListWithoutVizNodeAnchorLeavesAStaleOneAlone) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "schema_stale_layout");
  ensure_compatibility_tables(path, {metadata_table_schema()});
  EXPECT_EQ(stored_columns(path, "quillmoth_viz_node_anchor").size(), 9u);
}

TEST(EnsureCompatibilityTables, InvalidSchemaRollsBackTheWholeList) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  const TableSchema bad{"quillmoth_bad", {{"ok", ColumnType::text, true}, {"not ok", ColumnType::text, true}}};
  EXPECT_EQ(message_of([&] { ensure_compatibility_tables(path, {metadata_table_schema(), event_table_schema(), bad}); }),
            "invalid compatibility column identifier: not ok");
  EXPECT_TRUE(query_rows(path, "SELECT name FROM sqlite_schema").empty());
}

TEST(EnsureCompatibilityTables, OpenAndLockFailuresNameTheSidecar) {
  const TempDir dir;
  EXPECT_EQ(message_of([&] { ensure_all_compatibility_tables(dir.file("missing/sidecar.db")); }),
            "failed to open compatibility sidecar: unable to open database file");

  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(message_of([&] { ensure_all_compatibility_tables(path); }),
            "failed to materialize compatibility sidecar: database is locked");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST(GlobalCollectiveTables, StandApartFromTheMainSchemaAndShareTheLinkColumns) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);
  EXPECT_TRUE(query_rows(path, "SELECT name FROM sqlite_schema WHERE name LIKE 'quillmoth_global_collective%'").empty());

  ensure_global_collective_tables(path);
  const std::vector<std::string> once = stored_schema(path);
  ensure_global_collective_tables(path);
  EXPECT_EQ(stored_schema(path), once);
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"idx_global_collective_member_key", "idx_global_collective_status"}));
  EXPECT_EQ(stored_columns(path, "quillmoth_global_collective_summary").size(), 15u);
  EXPECT_EQ(stored_columns(path, "quillmoth_global_collective_member"),
            stored_columns(path, "quillmoth_collective_global_link"));
}

}  // namespace
}  // namespace quillmoth
