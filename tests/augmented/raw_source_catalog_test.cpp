/*
 * Tests write_raw_source_catalog against a temporary database. It adds one row per snapshot
 * database and per snapshot table, in the order given. Quoted text is kept as written, an empty
 * rowid column is stored as NULL, and the table catalog is indexed by source locator. A snapshot
 * with no tables is accepted, and a duplicate table row leaves the file as it was before the call.
 */
#include "augmented/raw_source_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// The table list runs in reverse database order, and a path and a table name contain single
// quotes, so one snapshot covers both ordering and quoting; the empty hash and the empty rowid
// column come back differently.
RawSourceSnapshot two_source_snapshot() {
  RawSourceSnapshot snapshot;
  snapshot.databases = {
      {"raw-source-000", 0, "/p/it's/host.db", "namespaced_table_copy", 4096, "ab12"},
      {"raw-source-001", 1, "/p/dev.db", "namespaced_table_copy", 8192, ""},
  };
  snapshot.tables = {
      {"raw-source-001", "/p/dev.db", "TASK", "quillmoth_raw_001__TASK", "__quillmoth_source_rowid__", 3},
      {"raw-source-000", "/p/it's/host.db", "o'clock", "quillmoth_raw_000__o'clock", "", 0},
  };
  return snapshot;
}

TEST(RawSourceCatalog, WritesOneRowPerDatabaseAndTableInSnapshotOrder) {
  const TempDir dir;
  const std::string db = dir.file("aug.db");
  testing::create_db_from_sql(db, "CREATE TABLE profiler_rows(x)");
  write_raw_source_catalog(db, two_source_snapshot());

  // The second database's empty hash reads back as empty text. The second table's empty rowid
  // column reads NULL (typeof null), while its row count of 0 is still an integer.
  EXPECT_EQ(query_rows(db, "SELECT rowid, * FROM quillmoth_raw_source_database"),
            (std::vector<std::string>{"1|raw-source-000|0|/p/it's/host.db|namespaced_table_copy|4096|ab12",
                                      "2|raw-source-001|1|/p/dev.db|namespaced_table_copy|8192|"}));
  EXPECT_EQ(query_rows(db, "SELECT rowid, *, typeof(source_rowid_column), typeof(row_count) FROM quillmoth_raw_table"),
            (std::vector<std::string>{
                "1|raw-source-001|/p/dev.db|TASK|quillmoth_raw_001__TASK|__quillmoth_source_rowid__|3|text|integer",
                "2|raw-source-000|/p/it's/host.db|o'clock|quillmoth_raw_000__o'clock|NULL|0|null|integer"}));
  // In SQLite, origin 'c' keeps only indexes made by CREATE INDEX and drops the automatic ones
  // that back UNIQUE constraints.
  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_index_list('quillmoth_raw_table') WHERE origin = 'c'"),
            (std::vector<std::string>{"quillmoth_raw_table_source_locator_idx"}));
  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_index_info('quillmoth_raw_table_source_locator_idx')"),
            (std::vector<std::string>{"source_path", "source_table"}));
}

TEST(RawSourceCatalog, DatabasesWithoutTablesGiveAnEmptyTableCatalog) {
  const TempDir dir;
  const std::string db = dir.file("aug.db");
  RawSourceSnapshot snapshot = two_source_snapshot();
  snapshot.tables.clear();
  write_raw_source_catalog(db, snapshot);
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM quillmoth_raw_source_database"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM quillmoth_raw_table"), (std::vector<std::string>{"0"}));
}

TEST(RawSourceCatalog, ATableListedTwiceRollsTheWholeCatalogBack) {
  const TempDir dir;
  const std::string db = dir.file("aug.db");
  testing::create_db_from_sql(db, "CREATE TABLE profiler_rows(x)");
  RawSourceSnapshot snapshot = two_source_snapshot();
  // The copy repeats the first table's source_id and source_table pair, so the third insert breaks
  // uniqueness on those two columns.
  snapshot.tables.push_back(snapshot.tables.front());
  EXPECT_EQ(message_of([&] { write_raw_source_catalog(db, snapshot); }),
            "failed to insert raw table catalog row: UNIQUE constraint failed: quillmoth_raw_table.source_id, "
            "quillmoth_raw_table.source_table");
  // Only the table that existed before the call remains, so catalog tables created before the
  // failing insert were rolled back as well.
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master"), (std::vector<std::string>{"profiler_rows"}));
}

}  // namespace
}  // namespace quillmoth
