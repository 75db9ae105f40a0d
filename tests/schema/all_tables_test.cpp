/*
 * Tests that the compatibility sidecar's tables are created and kept in step with their declared
 * schemas. Each test makes a fresh SQLite file in a TempDir, or copies the schema_stale_layout
 * fixture. It then calls ensure_all_compatibility_tables, ensure_compatibility_tables or
 * ensure_global_collective_tables and reads the result back through sqlite_schema and
 * stored_columns. The checks cover creation order against a golden file, repeat calls that change
 * nothing, cost columns added to a stale table, rollback of a whole list on a bad column name, and
 * the error texts for open and lock failures.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::stored_columns;
using testing::TempDir;

// Builds the "name TYPE notnull default" strings that stored_columns returns, so a fresh table can
// be compared column by column. A nullable column gives "0" and a NOT NULL one "1", and "-" stands
// for no default; for example, a nullable text column "note" gives "note TEXT 0 -".
std::vector<std::string> expected_columns(const TableSchema& schema) {
  std::vector<std::string> columns;
  for (const ColumnSchema& column : schema.columns) {
    columns.push_back(column.name + " " + std::string(column_type_sql(column.type)) + " " +
                      (column.nullable ? "0" : "1") + " -");
  }
  return columns;
}

// Each schema object's type, name and full SQL in rowid order, so two snapshots are equal only if
// no table, index or view was added, dropped or altered between them.
std::vector<std::string> stored_schema(const std::string& path) {
  return query_rows(path, "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema ORDER BY rowid");
}

// The main schema's tables as a new sidecar stores them, in creation order,
// against tests/schema/golden/main_schema_order.txt; their columns are in
// tests/schema/golden/output_schema.txt.
TEST(AllCompatTableSchemas, CreatesTheMainSchemaInTheGoldenOrder) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);
  std::string stored;
  // The rowid order of sqlite_schema follows creation order, which is what the golden file
  // records.
  for (const std::string& name : query_rows(path, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid")) {
    stored += name + "\n";
  }
  EXPECT_EQ(stored, testing::golden_text("tests/schema/golden/main_schema_order.txt", stored));
}

TEST(AllCompatTableSchemas, ListHoldsCopiesOfTheStaticSchemas) {
  std::vector<TableSchema> schemas = all_compat_table_schemas();
  // Edits only the returned vector; the later call still sees two columns in the first schema, so
  // the list is built from copies and the static schemas are untouched.
  schemas.front().name = "changed";
  schemas.front().columns.clear();
  // Two calls return the same address, so metadata_table_schema hands out one static object rather
  // than a new one each time.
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
  // ASSERT rather than EXPECT, so the loop below never indexes tables past its end when the counts
  // differ.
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
  // Runs the INSERT on the existing file; a surviving row after the second run shows that tables
  // are not dropped and recreated.
  testing::create_db_from_sql(path, "INSERT INTO quillmoth_metadata VALUES ('k', 'v');");
  const std::vector<std::string> before = stored_schema(path);
  ensure_all_compatibility_tables(path);
  EXPECT_EQ(stored_schema(path), before);
  // query_rows joins a row's columns with '|'.
  EXPECT_EQ(query_rows(path, "SELECT key, value FROM quillmoth_metadata"), std::vector<std::string>{"k|v"});
}

TEST(EnsureAllCompatibilityTables, StaleVizNodeAnchorGainsTheCostColumnsWithZeroInOldRows) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "schema_stale_layout");
  ensure_all_compatibility_tables(path);

  const std::vector<std::string> columns = stored_columns(path, "quillmoth_viz_node_anchor");
  // The fixture's table has 9 columns; the seven cost columns are appended after them, giving 16.
  ASSERT_EQ(columns.size(), 16u);
  const std::vector<std::string> added(columns.begin() + 9, columns.end());
  // Each added column is NOT NULL with default 0.0 ("REAL 1 0.0"), which is how the existing row
  // gets a value in each of them.
  EXPECT_EQ(added, (std::vector<std::string>{"compute_us REAL 1 0.0", "comm_us REAL 1 0.0", "idle_us REAL 1 0.0",
                                             "total_us REAL 1 0.0", "self_us REAL 1 0.0", "aux_events REAL 1 0.0",
                                             "aux_us REAL 1 0.0"}));
  // The old row keeps its own values, and its new cost columns read 0.0 from the default.
  EXPECT_EQ(query_rows(path, "SELECT node_id, repeat_context, compute_us, aux_us FROM quillmoth_viz_node_anchor"),
            std::vector<std::string>{"node-N001||0.0|0.0"});
  // The reconciliation tables of the old layout are left to their writer.
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_rule").size(), 2u);
}

// Columns already present keep their stored definition (nullable, no default). Only the five
// missing ones are appended, in the schema's relative order, with total_us and compute_us skipped
// rather than added again.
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
  // Only tables named in the given list are reconciled, so the stale anchor table keeps its 9
  // columns.
  ensure_compatibility_tables(path, {metadata_table_schema()});
  EXPECT_EQ(stored_columns(path, "quillmoth_viz_node_anchor").size(), 9u);
}

TEST(EnsureCompatibilityTables, InvalidSchemaRollsBackTheWholeList) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  // The second column name contains a space, which the identifier check rejects.
  const TableSchema bad{"quillmoth_bad", {{"ok", ColumnType::text, true}, {"not ok", ColumnType::text, true}}};
  // The bad schema comes last, yet the metadata and event tables created before it are not kept
  // either: the whole list runs in one transaction.
  EXPECT_EQ(message_of([&] { ensure_compatibility_tables(path, {metadata_table_schema(), event_table_schema(), bad}); }),
            "invalid compatibility column identifier: not ok");
  EXPECT_TRUE(query_rows(path, "SELECT name FROM sqlite_schema").empty());
}

TEST(EnsureCompatibilityTables, OpenAndLockFailuresNameTheSidecar) {
  const TempDir dir;
  // The parent directory does not exist, so opening fails; the message is a fixed prefix followed
  // by SQLite's own error text.
  EXPECT_EQ(message_of([&] { ensure_all_compatibility_tables(dir.file("missing/sidecar.db")); }),
            "failed to open compatibility sidecar: unable to open database file");

  const std::string path = dir.file("sidecar.db");
  // Creates the file first so that the second call below can open it and fails only on the lock.
  ensure_all_compatibility_tables(path);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on a second connection, so the next ensure call cannot
  // start its own write transaction.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(message_of([&] { ensure_all_compatibility_tables(path); }),
            "failed to materialize compatibility sidecar: database is locked");
  // The raw handle has no owner, so the lock is released and the connection closed by hand.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST(GlobalCollectiveTables, StandApartFromTheMainSchemaAndShareTheLinkColumns) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ensure_all_compatibility_tables(path);
  // ensure_all_compatibility_tables creates none of the global collective tables; they come only
  // from ensure_global_collective_tables.
  EXPECT_TRUE(query_rows(path, "SELECT name FROM sqlite_schema WHERE name LIKE 'quillmoth_global_collective%'").empty());

  ensure_global_collective_tables(path);
  const std::vector<std::string> once = stored_schema(path);
  ensure_global_collective_tables(path);
  // A second call leaves the schema text identical, so the call is idempotent, indexes included.
  EXPECT_EQ(stored_schema(path), once);
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"idx_global_collective_member_key", "idx_global_collective_status"}));
  EXPECT_EQ(stored_columns(path, "quillmoth_global_collective_summary").size(), 15u);
  // The member table stores the same columns as the link table from the main schema.
  EXPECT_EQ(stored_columns(path, "quillmoth_global_collective_member"),
            stored_columns(path, "quillmoth_collective_global_link"));
}

}  // namespace
}  // namespace quillmoth
