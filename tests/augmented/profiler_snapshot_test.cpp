/*
 * Tests snapshot_profiler_databases, which copies profiler SQLite files into a target and returns
 * a RawSourceSnapshot describing each source database and each described table. A single source is
 * copied whole under its own names as sqlite_snapshot. Several sources are copied table by table
 * into quillmoth_raw_NNN__ tables as namespaced_table_copy, each with the source rowid kept in an
 * added column. Tests compare the returned structs, flattened by table_lines, with what query_rows
 * reads from the target, and check refusals and error text.
 */
#include "augmented/profiler_snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "model/sqlite_connection.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::create_db_from_sql;
using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// The snapshot's tables as "source_id|source_table|embedded|rowid column|rows".
std::vector<std::string> table_lines(const RawSourceSnapshot& snapshot) {
  std::vector<std::string> lines;
  // Keeps the snapshot's own table order. An empty rowid column shows as an empty field, as in
  // "w||1".
  for (const RawSourceTable& t : snapshot.tables) {
    lines.push_back(t.source_id + "|" + t.source_table + "|" + t.embedded_table_name + "|" + t.source_rowid_column +
                    "|" + std::to_string(t.row_count));
  }
  return lines;
}

TEST(ProfilerSnapshot, OneSourceIsCopiedWholeUnderItsOwnNames) {
  const TempDir dir;
  const std::string source = dir.file("prof.db");
  create_db_from_sql(source,
                     "CREATE TABLE b(x); INSERT INTO b VALUES (1), (2);"
                     "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, rowid TEXT); INSERT INTO a(rowid) VALUES ('r');"
                     "CREATE TABLE w(k TEXT PRIMARY KEY) WITHOUT ROWID; INSERT INTO w VALUES ('k');"
                     "CREATE INDEX b_x ON b(x); CREATE VIEW v AS SELECT x FROM b;");
  const std::string target = dir.file("out.db");

  const RawSourceSnapshot snapshot = snapshot_profiler_databases({source}, target);

  ASSERT_EQ(snapshot.databases.size(), 1u);
  const RawSourceDatabase& database = snapshot.databases.front();
  EXPECT_EQ(database.source_id, "raw-source-000");
  EXPECT_EQ(database.source_ordinal, 0);
  EXPECT_EQ(database.source_path, source);
  EXPECT_EQ(database.embedded_mode, "sqlite_snapshot");
  EXPECT_EQ(database.size_bytes, fs::file_size(source));
  EXPECT_EQ(database.sha256, sha256_file_hex(source));
  // The sequence table of AUTOINCREMENT is copied but not described; a
  // column named rowid moves the source rowid to _rowid_.
  EXPECT_EQ(table_lines(snapshot), (std::vector<std::string>{"raw-source-000|a|a|_rowid_|1",
                                                              "raw-source-000|b|b|rowid|2", "raw-source-000|w|w||1"}));
  // Indexes, views and sqlite_sequence are carried into the target as they were.
  EXPECT_EQ(query_rows(target, "SELECT type, name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"table|a", "table|b", "index|b_x", "table|sqlite_sequence", "view|v",
                                      "table|w"}));
  // The view still works in the copy.
  EXPECT_EQ(query_rows(target, "SELECT group_concat(x) FROM v"), (std::vector<std::string>{"1,2"}));
}

TEST(ProfilerSnapshot, CopyOfAWalSourceUsesARollbackJournal) {
  const TempDir dir;
  const std::string source = dir.file("wal.db");
  create_db_from_sql(source, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (7);");
  const std::string target = dir.file("out.db");
  const RawSourceSnapshot snapshot = snapshot_profiler_databases({source}, target);
  EXPECT_EQ(table_lines(snapshot), (std::vector<std::string>{"raw-source-000|t|t|rowid|1"}));
  EXPECT_EQ(query_rows(target, "PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
  // No -wal file is left beside the target.
  EXPECT_FALSE(fs::exists(target + "-wal"));
}

// A bulk-loaded target (the run's private output) is written with the run's
// page size, any other with the source's; both keep the rowids the locators
// name, gaps included, and the AUTOINCREMENT counters.
TEST(ProfilerSnapshot, ABulkLoadedCopyTakesTheRunsPageSizeAndKeepsEveryRowid) {
  const TempDir dir;
  const std::string source = dir.file("prof.db");
  // Of 600 rows, every third is deleted, leaving 400 rows with gaps in the rowids. In k, ids 5,
  // 900 and 901 are inserted and 901 deleted, so sqlite_sequence stays at 901 while the highest id
  // is 900.
  create_db_from_sql(source,
                     "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t(x); "
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) INSERT INTO t SELECT x FROM n; "
                     "DELETE FROM t WHERE x % 3 = 0; "
                     "CREATE TABLE k(id INTEGER PRIMARY KEY AUTOINCREMENT, v); "
                     "INSERT INTO k VALUES (5, 'a'), (900, 'b'), (901, 'c'); DELETE FROM k WHERE id = 901;");
  // The source's rowid:value list is captured for comparison with each copy.
  const std::vector<std::string> rowids = query_rows(source, "SELECT group_concat(rowid || ':' || x) FROM t");
  for (const bool bulk : {true, false}) {
    SCOPED_TRACE(bulk ? "bulk-loaded target" : "plain target");
    const std::string target = dir.file(bulk ? "bulk.db" : "plain.db");
    const std::string absolute = fs::absolute(target).string();
    // The mark is made by absolute path and wraps only this one call.
    if (bulk) mark_bulk_loaded_file(absolute);
    snapshot_profiler_databases({source}, target);
    if (bulk) unmark_bulk_loaded_file(absolute);
    EXPECT_EQ(query_rows(target, "PRAGMA page_size"),
              (std::vector<std::string>{std::to_string(bulk ? kBulkLoadPageBytes : 4096)}));
    EXPECT_EQ(query_rows(target, "PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
    EXPECT_EQ(query_rows(target, "SELECT group_concat(rowid || ':' || x) FROM t"), rowids);
    EXPECT_EQ(query_rows(target, "SELECT group_concat(id || v) FROM k"), (std::vector<std::string>{"5a,900b"}));
    // The counter stays 901, not 900, so a later insert cannot reuse the deleted id.
    EXPECT_EQ(query_rows(target, "SELECT seq FROM sqlite_sequence WHERE name = 'k'"),
              (std::vector<std::string>{"901"}));
    EXPECT_EQ(query_rows(target, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  }
}

// Objects under the names of the program's own would be filled, fired or
// replaced by its writers; a single source holding one is refused.
TEST(ProfilerSnapshot, OneSourceWithAnObjectUnderAnOwnedNameIsRefused) {
  struct Case {
    const char* what;
    const char* sql;
    const char* name;
  };
  // The match ignores case, as Quillmoth_Event shows. The prefixes idx_quillmoth_,
  // IDX_GLOBAL_COLLECTIVE_ and idx_scheduler_ are refused too, and so are views, indexes and
  // triggers. The message still says "tables" whatever the object's type.
  const Case cases[] = {
      {"a table, upper case", "CREATE TABLE Quillmoth_Event(x)", "Quillmoth_Event"},
      {"a view", "CREATE TABLE t(x); CREATE VIEW quillmoth_event AS SELECT x FROM t", "quillmoth_event"},
      {"an index", "CREATE TABLE t(x); CREATE INDEX idx_quillmoth_x ON t(x)", "idx_quillmoth_x"},
      {"a collective index", "CREATE TABLE t(x); CREATE INDEX IDX_GLOBAL_COLLECTIVE_a ON t(x)",
       "IDX_GLOBAL_COLLECTIVE_a"},
      {"a trigger", "CREATE TABLE t(x); CREATE TRIGGER idx_scheduler_t AFTER INSERT ON t BEGIN SELECT 1; END",
       "idx_scheduler_t"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string source = dir.file("prof.db");
    create_db_from_sql(source, c.sql);
    EXPECT_EQ(message_of([&] { snapshot_profiler_databases({source}, dir.file("out.db")); }),
              std::string("input already contains QuillMoth-owned tables: ") + c.name)
        << c.what;
  }
}

TEST(ProfilerSnapshot, OneSourceThatIsNoDatabaseFailsTheCopy) {
  const TempDir dir;
  // 4096 'x' bytes have no SQLite header.
  const std::string source = testing::write_file(dir.path() / "notes.db", std::string(4096, 'x'));
  const std::string message = message_of([&] { snapshot_profiler_databases({source}, dir.file("out.db")); });
  // Only the prefix is fixed; the rest is SQLite's reason.
  EXPECT_EQ(message.rfind("failed to copy profiler DB into augmented DB: ", 0), 0u) << message;
}

// A split profile's databases, in a folder whose name needs escaping in a
// URI, each copied table by table into namespaced tables.
class SplitSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds a space and é, which must be escaped when the path is put into a URI.
    folder_ = dir_.path() / "run é 1";
    fs::create_directories(folder_);
  }
  // Writes a database into the folder from the given SQL and returns its path.
  std::string source(const char* name, const char* sql) {
    const std::string path = (folder_ / name).string();
    create_db_from_sql(path, sql);
    return path;
  }

  TempDir dir_;
  fs::path folder_;
};

TEST_F(SplitSnapshot, EachSourceTableBecomesANamespacedTableWithItsRowids) {
  const std::string host = source("host.db",
                                  "CREATE TABLE t(a); INSERT INTO t(rowid, a) VALUES (5, 'x'), (2, 'y');"
                                  "CREATE TABLE quillmoth_event(a); CREATE VIEW v AS SELECT a FROM t;");
  const std::string device = source("device.db", "CREATE TABLE t(a); INSERT INTO t VALUES ('z');");
  const std::string empty = source("empty.db", "PRAGMA user_version = 1;");
  const std::string target = dir_.file("out.db");

  // empty.db has no tables, yet it still gets its own databases entry, raw-source-002.
  const RawSourceSnapshot snapshot = snapshot_profiler_databases({host, device, empty}, target);

  ASSERT_EQ(snapshot.databases.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(snapshot.databases[i].source_id, "raw-source-00" + std::to_string(i));
    EXPECT_EQ(snapshot.databases[i].source_ordinal, static_cast<int>(i));
    EXPECT_EQ(snapshot.databases[i].embedded_mode, "namespaced_table_copy");
  }
  EXPECT_EQ(snapshot.databases[1].source_path, device);
  EXPECT_EQ(snapshot.databases[1].sha256, sha256_file_hex(device));
  // In a split source, quillmoth_event is not refused; it is copied under a namespaced name with 0
  // rows. Tables are listed by name within each source.
  EXPECT_EQ(table_lines(snapshot), (std::vector<std::string>{
                                       "raw-source-000|quillmoth_event|quillmoth_raw_000__quillmoth_event|"
                                       "__quillmoth_source_rowid__|0",
                                       "raw-source-000|t|quillmoth_raw_000__t|__quillmoth_source_rowid__|2",
                                       "raw-source-001|t|quillmoth_raw_001__t|__quillmoth_source_rowid__|1",
                                   }));
  EXPECT_EQ(snapshot.tables[1].source_path, host);
  // The first column holds the source rowid, and rows come back in rowid order, 2 before 5.
  EXPECT_EQ(query_rows(target, "SELECT * FROM quillmoth_raw_000__t"), (std::vector<std::string>{"2|y", "5|x"}));
  // Views are not carried into a namespaced copy.
  EXPECT_EQ(query_rows(target, "SELECT name FROM sqlite_master WHERE type <> 'table'"), std::vector<std::string>{});
  // Only main remains listed, so every source attached during the copy was detached.
  EXPECT_EQ(query_rows(target, "SELECT count(*) FROM pragma_database_list"), (std::vector<std::string>{"1"}));
}

// Where the source rowid goes when the table's own columns stand in the way.
TEST_F(SplitSnapshot, RowidColumnAvoidsTheTablesOwnColumns) {
  struct Case {
    const char* what;
    const char* sql;
    const char* rowid_column;       // in the catalog, empty for none
    const char* embedded_contents;  // SELECT * of the copy
  };
  // A user column named rowid leaves _rowid_ for reading the real rowid, and the copy still uses
  // the reserved column. The reserved name gains one underscore for each clash with the table's
  // own columns. When rowid, _rowid_ and oid are all taken, no rowid column is added.
  const Case cases[] = {
      {"a user column rowid: the rowid reads as _rowid_",
       "CREATE TABLE t(rowid TEXT, a); INSERT INTO t(_rowid_, rowid, a) VALUES (9, 'mine', 1)",
       "__quillmoth_source_rowid__", "9|mine|1"},
      {"WITHOUT ROWID: no rowid column", "CREATE TABLE t(k PRIMARY KEY, a) WITHOUT ROWID; INSERT INTO t VALUES (3, 4)",
       "", "3|4"},
      {"the reserved name in upper case: one more underscore",
       "CREATE TABLE t(__QUILLMOTH_SOURCE_ROWID__); INSERT INTO t(rowid, __QUILLMOTH_SOURCE_ROWID__) VALUES (4, 'u')",
       "__quillmoth_source_rowid___", "4|u"},
      {"the reserved name and one underscore more: two more",
       "CREATE TABLE t(__quillmoth_source_rowid__, __quillmoth_source_rowid___);"
       "INSERT INTO t(rowid, __quillmoth_source_rowid__, __quillmoth_source_rowid___) VALUES (6, 'a', 'b')",
       "__quillmoth_source_rowid____", "6|a|b"},
      {"rowid, _rowid_ and oid all taken: no rowid column",
       "CREATE TABLE t(rowid, _rowid_, oid); INSERT INTO t VALUES (1, 2, 3)", "", "1|2|3"},
  };
  for (const Case& c : cases) {
    const std::string a = source("a.db", c.sql);
    // A second source forces the namespaced, table-by-table path.
    const std::string b = source("b.db", "CREATE TABLE other(x)");
    const std::string target = dir_.file("out.db");
    const RawSourceSnapshot snapshot = snapshot_profiler_databases({a, b}, target);
    ASSERT_FALSE(snapshot.tables.empty()) << c.what;
    EXPECT_EQ(snapshot.tables.front().source_rowid_column, c.rowid_column) << c.what;
    EXPECT_EQ(query_rows(target, "SELECT * FROM quillmoth_raw_000__t"), (std::vector<std::string>{c.embedded_contents}))
        << c.what;
    // Each case starts from fresh files.
    for (const std::string& path : {a, b, target}) fs::remove(path);
  }
}

TEST_F(SplitSnapshot, FailuresNameTheSourceOrSQLitesReason) {
  const std::string good = source("good.db", "CREATE TABLE t(a)");
  const std::string missing = (folder_ / "missing.db").string();
  // The missing source is named in the error even though it comes second in the list.
  EXPECT_EQ(message_of([&] { snapshot_profiler_databases({good, missing}, dir_.file("out1.db")); }),
            "raw source is not a regular SQLite file: " + missing);

  const std::string notes = testing::write_file(folder_ / "notes.db", std::string(4096, 'x'));
  const std::string message = message_of([&] { snapshot_profiler_databases({good, notes}, dir_.file("out2.db")); });
  // Attaching a non-SQLite file fails with SQLite's own reason.
  EXPECT_EQ(message, "failed to attach split profiler DB: file is not a database") << message;
}

}  // namespace
}  // namespace quillmoth
