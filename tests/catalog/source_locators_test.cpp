/*
 * Builds SQLite databases that hold the catalog input tables, a few embedded raw tables and
 * locator rows, and runs validate_source_locators and create_source_locator_views on them. Each
 * locator row in quillmoth_event_source, quillmoth_runtime_call or quillmoth_device_work carries a
 * source_table, a source_key and a source_path inside raw_json. The RawSourceSnapshot maps a path
 * and table to an embedded table and the column its keys refer to. The validator must throw a
 * message naming one failing path and table and must leave the schema as it found it. The views
 * label each row embedded_raw, analysis_synthetic or unresolved.
 */
#include "catalog/source_locators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;

// The test appends "path:table" to each prefix; unresolved failures also get "(N unresolved of
// M)", counted over that path and table only.
constexpr const char* kUnresolved = "source-linked analysis rows do not resolve to an embedded raw row: ";
constexpr const char* kNoRowid = "source-linked analysis rows reference embedded table without a stable rowid: ";

// Embedded raw tables: TASK copied whole (rowids 1 to 5), STRING_IDS
// without a rowid, and a split copy of /q.db's TASK whose source rowids
// (10, 20) differ from its own.
constexpr const char* kEmbeddedTables = R"sql(
CREATE TABLE "TASK"(task_id INTEGER);
INSERT INTO "TASK" VALUES (101), (102), (103), (104), (105);
CREATE TABLE "STRING_IDS"(id INTEGER PRIMARY KEY, value TEXT) WITHOUT ROWID;
CREATE TABLE "quillmoth_raw_001__TASK"("__quillmoth_source_rowid__" INTEGER, task_id INTEGER);
INSERT INTO "quillmoth_raw_001__TASK" VALUES (10, 1), (20, 2);
)sql";

// Describes the embedded tables for the validator. STRING_IDS has an empty key column, and the
// /q.db entry names the split copy with its source-rowid column, so /q.db keys are checked against
// 10 and 20, not 1 and 2.
RawSourceSnapshot fixture_snapshot() {
  RawSourceSnapshot snapshot;
  snapshot.tables = {
      {"raw-source-000", "/p.db", "TASK", "TASK", "rowid", 5},
      {"raw-source-000", "/p.db", "STRING_IDS", "STRING_IDS", "", 0},
      {"raw-source-001", "/q.db", "TASK", "quillmoth_raw_001__TASK", "__quillmoth_source_rowid__", 2},
  };
  return snapshot;
}

// The path is spliced in unescaped, so paths passed here must contain no quote or backslash.
std::string json_path(const std::string& path) { return "'{\"source_path\":\"" + path + "\"}'"; }

// `key` is spliced in as SQL, so callers pass a quoted literal such as "'5'" or a bare NULL.
std::string event_source(const std::string& path, const std::string& table, const std::string& key) {
  // The counter is static and never resets, so event_id and source_ordinal stay distinct across
  // every database built in the process.
  static int next_ordinal = 0;
  const std::string ordinal = std::to_string(next_ordinal++);
  return "INSERT INTO quillmoth_event_source(event_id, source_ordinal, db_idx, device_id, source_table, source_key, "
         "raw_json) VALUES('event-" + ordinal + "', " + ordinal + ", 0, 0, '" + table +
         "', " + key + ", " + json_path(path) + ");\n";
}

// Only the path, table and key vary; the id, provider, times and match policy are fixed.
std::string runtime_call(const std::string& path, const std::string& table, const std::string& key) {
  return "INSERT INTO quillmoth_runtime_call(runtime_call_id, db_idx, provider, clock_domain, source_table, "
         "source_key, start_ns, end_ns, dur_us, match_policy, raw_json) VALUES('call', 0, 'cuda', 'host', '" + table +
         "', " + key + ", 0, 1, 0.001, 'direct', " + json_path(path) + ");\n";
}

std::string device_work(const std::string& path, const std::string& table, const std::string& key) {
  return "INSERT INTO quillmoth_device_work(device_work_id, db_idx, provider, device_id, work_kind, source_table, "
         "source_key, start_ns, end_ns, dur_us, raw_json) VALUES('work', 0, 'cuda', 0, 'kernel', '" + table + "', " +
         key + ", 0, 1, 0.001, " + json_path(path) + ");\n";
}

class SourceLocatorTest : public ::testing::Test {
 protected:
  // The catalog's input tables with the embedded raw tables and `rows`;
  // `nullable_work` declares quillmoth_device_work with nullable locator
  // columns, so that a NULL key or table can be stored.
  std::string build(const std::string& rows, bool nullable_work = false) {
    // The pre-increment gives every build its own file, so no case sees another case's rows.
    const std::string path = dir_.file("locators" + std::to_string(++count_) + ".db");
    testing::create_catalog_input_tables(path);
    std::string sql = kEmbeddedTables;
    if (nullable_work) {
      sql += "DROP TABLE quillmoth_device_work; CREATE TABLE quillmoth_device_work(device_work_id TEXT, "
             "db_idx INTEGER, provider TEXT, device_id INTEGER, work_kind TEXT, source_table TEXT, source_key TEXT, "
             "start_ns INTEGER, end_ns INTEGER, dur_us REAL, raw_json TEXT);\n";
    }
    // Running one script makes the nullable device_work table exist before `rows` insert into it.
    testing::exec_fixture_sql(path, sql + rows);
    return path;
  }

  // Gives "<no exception>" when validation passes, otherwise the thrown message.
  std::string validation_message(const std::string& path, const RawSourceSnapshot& snapshot = fixture_snapshot()) {
    const SqliteConnection db = open_augmented_db(path);
    return message_of([&] { validate_source_locators(db, snapshot); });
  }

  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(SourceLocatorTest, KeysResolveOnlyAsThePlainDecimalTextOfAnEmbeddedRowid) {
  struct Case {
    const char* what;
    std::string rows;
    std::string message;
  };
  const std::string ok = "<no exception>";
  // Used by the cases whose only locator row is a /p.db TASK row that fails.
  const std::string one_of_one = std::string(kUnresolved) + "/p.db:TASK (1 unresolved of 1)";
  // TASK holds rowids 1 to 5, so '5' resolves, while '05', '5.0' and '6' each fail. Repeated keys
  // count once per row: two '6' and two '5' rows give 2 of 4. '/tmp/../p.db' is reported under the
  // snapshot's spelling /p.db. Rows with no path, or with a table the snapshot lacks, are left out
  // of every count.
  const std::vector<Case> cases = {
      {"no locator rows at all", "", ok},
      {"an existing rowid", event_source("/p.db", "TASK", "'5'"), ok},
      {"a leading zero", event_source("/p.db", "TASK", "'05'"), one_of_one},
      {"a fractional part", event_source("/p.db", "TASK", "'5.0'"), one_of_one},
      {"a rowid the table does not hold", event_source("/p.db", "TASK", "'6'"), one_of_one},
      {"a plus sign, minus zero, digits past 64 bits and spaces",
       event_source("/p.db", "TASK", "'+5'") + event_source("/p.db", "TASK", "'-0'") +
           event_source("/p.db", "TASK", "'99999999999999999999'") + event_source("/p.db", "TASK", "' 5'"),
       std::string(kUnresolved) + "/p.db:TASK (4 unresolved of 4)"},
      {"repeated keys are each counted", event_source("/p.db", "TASK", "'6'") + event_source("/p.db", "TASK", "'6'") +
           event_source("/p.db", "TASK", "'5'") + event_source("/p.db", "TASK", "'5'"),
       std::string(kUnresolved) + "/p.db:TASK (2 unresolved of 4)"},
      {"a NULL key", device_work("/p.db", "TASK", "NULL"), one_of_one},
      {"a split copy's source rowid", runtime_call("/q.db", "TASK", "'20'"), ok},
      {"a split copy's own rowid is no source rowid", runtime_call("/q.db", "TASK", "'2'"),
       std::string(kUnresolved) + "/q.db:TASK (1 unresolved of 1)"},
      {"rows without a source path are not examined",
       "INSERT INTO quillmoth_event_source(event_id, source_ordinal, db_idx, device_id, source_table, source_key, "
       "raw_json) VALUES('event-x', 0, 0, 0, 'TASK', '99', '{}');\n",
       ok},
      {"a domain of no embedded table is not examined", event_source("/p.db", "SYNTHETIC", "'x'"), ok},
      {"another spelling of the path is examined", event_source("/tmp/../p.db", "TASK", "'9'"),
       std::string(kUnresolved) + "/p.db:TASK (1 unresolved of 1)"},
      {"counts span the three locator tables",
       event_source("/p.db", "TASK", "'1'") + runtime_call("/p.db", "TASK", "'2'") +
           device_work("/p.db", "TASK", "'05'"),
       std::string(kUnresolved) + "/p.db:TASK (1 unresolved of 3)"},
      {"a named table without a rowid fails whatever its keys",
       event_source("/p.db", "STRING_IDS", "'1'"), std::string(kNoRowid) + "/p.db:STRING_IDS"},
      {"a NULL table beside a path",
       "INSERT INTO quillmoth_device_work(source_table, source_key, raw_json) VALUES(NULL, '1', " + json_path("/p.db") +
           ");\n",
       "source locator domain has a NULL path or table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the nullable device_work table so the NULL key and NULL table rows can be
    // inserted; SCOPED_TRACE names the failing case.
    EXPECT_EQ(validation_message(build(c.rows, true)), c.message);
  }
}

TEST_F(SourceLocatorTest, TheFirstFailingTableInSnapshotOrderIsNamed) {
  // /p.db has one bad key. /q.db has '7', which fails, and '10', which resolves, giving 1 of 2.
  // Only one table is named per message.
  const std::string path =
      build(event_source("/p.db", "TASK", "'7'") + event_source("/q.db", "TASK", "'7'") +
            event_source("/q.db", "TASK", "'10'"));
  EXPECT_EQ(validation_message(path), std::string(kUnresolved) + "/p.db:TASK (1 unresolved of 1)");
  RawSourceSnapshot reversed = fixture_snapshot();
  // Swapping the first and last entries leaves STRING_IDS in the middle and puts /q.db first, so
  // /q.db is the table reported.
  std::swap(reversed.tables.front(), reversed.tables.back());
  EXPECT_EQ(validation_message(path, reversed), std::string(kUnresolved) + "/q.db:TASK (1 unresolved of 2)");
}

TEST_F(SourceLocatorTest, ValidationLeavesTheDatabaseAsItFoundIt) {
  const std::string path = build(event_source("/p.db", "TASK", "'1'"));
  const SqliteConnection db = open_augmented_db(path);
  // Lists object names from both the main and the temp schema, so a temporary table or view left
  // behind by validation would also show up.
  const auto objects = [&] {
    return testing::query_rows(db.handle(),
                               "SELECT name FROM sqlite_schema UNION ALL SELECT name FROM sqlite_temp_schema "
                               "ORDER BY name");
  };
  const std::vector<std::string> before = objects();
  validate_source_locators(db, fixture_snapshot());
  EXPECT_EQ(objects(), before);
  // Any exception here would fail the test, so this also checks that a repeated run is not blocked
  // by the first one.
  validate_source_locators(db, fixture_snapshot());  // a second call finds no leftover
}

TEST_F(SourceLocatorTest, LocatorViewsTellEmbeddedSyntheticAndUnresolvedRows) {
  // TASK '1' resolves in the event view, while KERNEL '1' stays unresolved because no embedded
  // table is listed for KERNEL. SYNTHETIC and the two replay-unit tables count as
  // analysis_synthetic in the event view, but SYNTHETIC in the runtime call view is unresolved.
  const std::string path =
      build(event_source("/p.db", "TASK", "'1'") + event_source("/p.db", "SYNTHETIC", "'s'") +
            event_source("/p.db", "CUDA_GRAPH_REPLAY_UNIT", "'u'") +
            event_source("/p.db", "ACLGRAPH_REPLAY_UNIT", "'u'") + event_source("/p.db", "KERNEL", "'1'") +
            runtime_call("/q.db", "TASK", "'10'") + runtime_call("/p.db", "SYNTHETIC", "'1'") +
            device_work("/p.db", "TASK", "'1'") + device_work("/r.db", "TASK", "'1'"));
  // The views take their table list from quillmoth_raw_table rather than from a RawSourceSnapshot,
  // so the two TASK entries are inserted here; /r.db has no entry and stays unresolved.
  testing::exec_fixture_sql(path,
                            "INSERT INTO quillmoth_raw_table VALUES('raw-source-000', '/p.db', 'TASK', 'TASK', "
                            "'rowid', 5), ('raw-source-001', '/q.db', 'TASK', 'quillmoth_raw_001__TASK', "
                            "'__quillmoth_source_rowid__', 2);");
  {
    // The connection closes when this block ends, before query_rows reads the file by its path.
    const SqliteConnection db = open_augmented_db(path);
    create_source_locator_views(db);
  }
  EXPECT_EQ(query_rows(path,
                       "SELECT source_table, source_path, ifnull(embedded_table_name, '-'), resolution_status FROM "
                       "quillmoth_v_event_source_locator ORDER BY source_table"),
            (std::vector<std::string>{"ACLGRAPH_REPLAY_UNIT|/p.db|-|analysis_synthetic",
                                      "CUDA_GRAPH_REPLAY_UNIT|/p.db|-|analysis_synthetic", "KERNEL|/p.db|-|unresolved",
                                      "SYNTHETIC|/p.db|-|analysis_synthetic", "TASK|/p.db|TASK|embedded_raw"}));
  EXPECT_EQ(query_rows(path,
                       "SELECT source_table, ifnull(source_id, '-'), resolution_status FROM "
                       "quillmoth_v_runtime_call_source_locator ORDER BY source_table"),
            (std::vector<std::string>{"SYNTHETIC|-|unresolved", "TASK|raw-source-001|embedded_raw"}));
  EXPECT_EQ(query_rows(path,
                       "SELECT json_extract(raw_json, '$.source_path'), ifnull(source_rowid_column, '-'), "
                       "resolution_status FROM quillmoth_v_device_work_source_locator ORDER BY 1"),
            (std::vector<std::string>{"/p.db|rowid|embedded_raw", "/r.db|-|unresolved"}));

  // The runtime call and device work views keep every column of their table.
  for (const std::string table : {"runtime_call", "device_work"}) {
    // Expects the table's own columns in schema order, followed by the four locator columns in the
    // order listed below.
    std::vector<std::string> expected = table_column_names(table == "runtime_call" ? runtime_call_table_schema()
                                                                                    : device_work_table_schema());
    for (const char* extra : {"source_id", "embedded_table_name", "source_rowid_column", "resolution_status"}) {
      expected.push_back(extra);
    }
    EXPECT_EQ(query_rows(path, "SELECT name FROM pragma_table_info('quillmoth_v_" + table + "_source_locator')"),
              expected);
  }
}

}  // namespace
}  // namespace quillmoth
