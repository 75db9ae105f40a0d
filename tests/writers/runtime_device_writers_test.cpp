/*
 * Tests write_runtime_device_tables, which replaces a family of seven tables in one go, and the
 * row writers it relies on. Helper functions build valid rows of each kind. family() ties a set
 * together by deriving the relation, anchor relation and interval ids from the first call id, for
 * example "r:c1" and "i:c1". The tests cover empty input, replacement on a rerun, rollback of the
 * whole family when a row is refused or a host time is malformed, how each kind of column stores
 * its edge values, the state of a statement after a failed row, and the quoting of generated
 * insert SQL.
 */
#include "writers/runtime_device_writers.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "schema/output_columns.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Opens an existing file read-write, without a create flag, and runs `sql` on it. It is used to
// add triggers outside the writers' own transaction. The ASSERT only returns from this helper.
void exec_on(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A runtime call row whose fields are filled in, differing from others only by id.
SidecarRuntimeCallRow call_row(const std::string& id) {
  SidecarRuntimeCallRow row;
  row.runtime_call_id = id;
  row.provider = "cuda";
  row.clock_domain = "profiler_host";
  row.source_table = "CUPTI_ACTIVITY_KIND_RUNTIME";
  row.source_key = "1";
  row.start_ns = 10;
  row.end_ns = 20;
  row.dur_us = 0.01;
  row.match_policy = "cuda_correlation_id";
  return row;
}

// A device work row whose required texts are set. graph_launch_occurrence_id and device_id are
// left for tests to change.
DeviceWorkRow work_row(const std::string& id) {
  DeviceWorkRow row;
  row.device_work_id = id;
  row.provider = "cuda";
  row.work_kind = "event";
  row.source_table = "CUPTI_ACTIVITY_KIND_KERNEL";
  row.source_key = "7";
  return row;
}

// A runtime/device relation row with its policy and state texts filled in.
RuntimeDeviceRelationRow relation_row(const std::string& id) {
  RuntimeDeviceRelationRow row;
  row.relation_id = id;
  row.relation_kind = "launch";
  row.match_policy = "cuda_correlation_id";
  row.evidence_level = "direct_provider_identifier";
  row.support_state = "supported_exact";
  row.cardinality = "one_to_one";
  return row;
}

// Host times are passed as text, and the writer parses them as decimal integers, so malformed text
// is a failing case.
AnchorHostIntervalRow interval_row(const std::string& id, std::string start, std::string end) {
  AnchorHostIntervalRow row;
  row.interval_id = id;
  row.left_anchor_id = "a0";
  row.right_anchor_id = "a1";
  row.host_start_ns = std::move(start);
  row.host_end_ns = std::move(end);
  row.scope_policy = "same_thread";
  row.support_state = "supported_ordered";
  return row;
}

// The five lists of a family, given whole.
struct FamilyRows {
  std::vector<SidecarRuntimeCallRow> runtime_calls;
  std::vector<DeviceWorkRow> device_work;
  std::vector<RuntimeDeviceRelationRow> relations;
  std::vector<AnchorRuntimeRelationRow> anchor_runtime_relations;
  std::vector<AnchorHostIntervalRow> anchor_host_intervals;

  // The implicit conversion lets a FamilyRows be passed wherever write_runtime_device_tables
  // expects RuntimeDeviceRows.
  operator RuntimeDeviceRows() const {
    return {held_rows(runtime_calls), held_rows(device_work), held_rows(relations),
            held_rows(anchor_runtime_relations), held_rows(anchor_host_intervals)};
  }
};

// call_ids and work_ids must both be non-empty, because front() is read from each. Only one
// relation, anchor relation and interval are made, all keyed by the first call.
FamilyRows family(const std::vector<std::string>& call_ids, const std::vector<std::string>& work_ids) {
  FamilyRows rows;
  for (const std::string& id : call_ids) rows.runtime_calls.push_back(call_row(id));
  for (const std::string& id : work_ids) rows.device_work.push_back(work_row(id));
  rows.relations.push_back(relation_row("r:" + call_ids.front()));
  // The anchor relation links anchor "a0", relation "r:<first call>", the first call and the first
  // work item as an "event" endpoint.
  rows.anchor_runtime_relations.push_back({"a0", "r:" + call_ids.front(), call_ids.front(), work_ids.front(), "event"});
  rows.anchor_host_intervals.push_back(interval_row("i:" + call_ids.front(), "100", "250"));
  return rows;
}

// Lists all seven tables the family rewrite creates. The last two are never filled by family(), so
// only their existence is checked.
const std::vector<std::string> kFamilyTables = {
    "quillmoth_runtime_call",          "quillmoth_device_work",          "quillmoth_runtime_device_relation",
    "quillmoth_anchor_runtime_relation", "quillmoth_anchor_host_interval", "quillmoth_anchor_host_activity",
    "quillmoth_anchor_host_api_summary"};

// Joins a column's values with commas in insertion order, so an empty table gives "" and two rows
// give, for example, "c1,c2".
std::string ids_of(const std::string& path, const std::string& table, const std::string& column) {
  std::string ids;
  for (const std::string& id : query_rows(path, "SELECT " + column + " FROM " + table + " ORDER BY rowid")) {
    ids += (ids.empty() ? "" : ",") + id;
  }
  return ids;
}

TEST(RuntimeDeviceTables, EmptyInputCreatesEveryTableEmpty) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  // Even with no rows at all, every table of the family must exist afterwards.
  write_runtime_device_tables(path, RuntimeDeviceRows{});
  for (const std::string& table : kFamilyTables) {
    EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{"0"}) << table;
  }
}

TEST(RuntimeDeviceTables, RerunReplacesEveryTable) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  write_runtime_device_tables(path, family({"c1", "c2"}, {"w1", "w2"}));
  EXPECT_EQ(ids_of(path, "quillmoth_runtime_call", "runtime_call_id"), "c1,c2");
  // The second write holds one row of each kind, so every table must show only the c3 family and
  // none of the c1/c2 rows.
  write_runtime_device_tables(path, family({"c3"}, {"w3"}));
  EXPECT_EQ(ids_of(path, "quillmoth_runtime_call", "runtime_call_id"), "c3");
  EXPECT_EQ(ids_of(path, "quillmoth_device_work", "device_work_id"), "w3");
  EXPECT_EQ(ids_of(path, "quillmoth_runtime_device_relation", "relation_id"), "r:c3");
  EXPECT_EQ(ids_of(path, "quillmoth_anchor_runtime_relation", "relation_id"), "r:c3");
  EXPECT_EQ(ids_of(path, "quillmoth_anchor_host_interval", "interval_id"), "i:c3");
}

// A row refused by the database rolls back the whole family, including the
// rows of the tables written before it, and names its row kind.
TEST(RuntimeDeviceTables, ARefusedRowLeavesTheFamilyAsItWas) {
  struct Case {
    const char* table;
    const char* message;
  };
  // Each case puts an aborting trigger on one table in turn. This shows the rollback reaches
  // tables written earlier in the family as well as the failing one.
  const Case cases[] = {
      {"quillmoth_runtime_call", "failed to insert runtime call row: refused"},
      {"quillmoth_device_work", "failed to insert device work row: refused"},
      {"quillmoth_runtime_device_relation", "failed to insert runtime/device relation row: refused"},
      {"quillmoth_anchor_runtime_relation", "failed to insert anchor/runtime relation row: refused"},
      {"quillmoth_anchor_host_interval", "failed to insert anchor host interval row: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    testing::TempDir dir;
    const std::string path = dir.file("out.db");
    // The first family is written before the trigger exists, so there are rows for the rollback to
    // keep.
    write_runtime_device_tables(path, family({"c1"}, {"w1"}));
    exec_on(path, std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    try {
      write_runtime_device_tables(path, family({"c2", "c3"}, {"w2", "w3", "w4"}));
      // Reaching this line means the refused write did not throw.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // Every table must still hold exactly the first family's rows.
    EXPECT_EQ(ids_of(path, "quillmoth_runtime_call", "runtime_call_id"), "c1");
    EXPECT_EQ(ids_of(path, "quillmoth_device_work", "device_work_id"), "w1");
    EXPECT_EQ(ids_of(path, "quillmoth_runtime_device_relation", "relation_id"), "r:c1");
    EXPECT_EQ(ids_of(path, "quillmoth_anchor_runtime_relation", "relation_id"), "r:c1");
    EXPECT_EQ(ids_of(path, "quillmoth_anchor_host_interval", "interval_id"), "i:c1");
  }
}

TEST(RuntimeDeviceTables, HostTimeThatIsNotADecimalIntegerFailsTheFamily) {
  // The bad inputs are letters, trailing junk, a leading space, a leading plus, and a 20-digit
  // value larger than the signed 64-bit maximum of 9223372036854775807.
  for (const std::string text : {"abc", "12x", " 5", "+5", "99999999999999999999"}) {
    testing::TempDir dir;
    const std::string path = dir.file("out.db");
    write_runtime_device_tables(path, family({"c1"}, {"w1"}));
    FamilyRows rows = family({"c2"}, {"w2"});
    // The bad interval follows the good "i:c2" one, so a row of the same table has already been
    // inserted and must be undone.
    rows.anchor_host_intervals.push_back(interval_row("i:bad", "100", text));
    try {
      write_runtime_device_tables(path, rows);
      ADD_FAILURE() << "no exception for '" << text << "'";
    } catch (const std::invalid_argument& error) {
      // The bad value is a format error, so it is an invalid_argument naming the text, not the
      // runtime_error a database refusal gives.
      EXPECT_EQ(error.what(), "anchor host interval time is not a decimal integer: " + text);
    }
    EXPECT_EQ(ids_of(path, "quillmoth_runtime_call", "runtime_call_id"), "c1") << text;
    EXPECT_EQ(ids_of(path, "quillmoth_anchor_host_interval", "interval_id"), "i:c1") << text;
  }
}

// How each kind of column stores its edge values.
TEST(RuntimeDeviceTables, ColumnsStoreEachBindKind) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  FamilyRows rows = family({"c1"}, {"w1"});
  rows.runtime_calls[0].source_key = "";           // text: empty stays text
  rows.runtime_calls[0].api_name = "";             // text or NULL: empty is NULL
  rows.runtime_calls[0].raw_json = std::string("{\"a\":1}\0tail", 12);  // a NUL byte is kept
  rows.runtime_calls[0].db_idx = 4294967295U;      // unsigned 32-bit, as in every row type
  // A negative optional id of -1 is stored as NULL.
  rows.device_work[0].graph_launch_occurrence_id = -1;
  rows.device_work.push_back(work_row("w0"));
  // 0 is a real value and must be stored as the integer 0, not NULL.
  rows.device_work[1].graph_launch_occurrence_id = 0;
  rows.device_work[1].device_id = 4294967295U;
  // Counts use the full unsigned 32-bit range as well.
  rows.relations[0].runtime_candidate_count = 4294967295U;
  // An empty optional text id is stored as NULL, unlike the required source_key.
  rows.relations[0].correlation_id = "";
  rows.anchor_runtime_relations[0].runtime_call_id = "";
  // An empty host end time is stored as NULL instead of failing the parse.
  rows.anchor_host_intervals[0] = interval_row("i1", "100", "");
  // A leading minus is accepted, unlike "+5", and the signed 64-bit maximum is kept exactly.
  rows.anchor_host_intervals.push_back(interval_row("i2", "-5", "9223372036854775807"));
  write_runtime_device_tables(path, rows);

  struct Case {
    const char* sql;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SELECT typeof(source_key), source_key, typeof(api_name), db_idx FROM quillmoth_runtime_call",
       {"text||null|4294967295"}},
      {"SELECT length(CAST(raw_json AS BLOB)) FROM quillmoth_runtime_call", {"12"}},
      {"SELECT device_work_id, typeof(graph_launch_occurrence_id), graph_launch_occurrence_id, device_id "
       "FROM quillmoth_device_work ORDER BY rowid",
       {"w1|null|NULL|0", "w0|integer|0|4294967295"}},
      {"SELECT runtime_candidate_count, typeof(correlation_id) FROM quillmoth_runtime_device_relation",
       {"4294967295|null"}},
      {"SELECT typeof(runtime_call_id) FROM quillmoth_anchor_runtime_relation", {"null"}},
      {"SELECT interval_id, typeof(host_start_ns), host_start_ns, typeof(host_end_ns), host_end_ns "
       "FROM quillmoth_anchor_host_interval ORDER BY rowid",
       {"i1|integer|100|null|NULL", "i2|integer|-5|integer|9223372036854775807"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_rows(path, c.sql), c.expected) << c.sql;
}

// A failed row leaves its statement reset with no parameter bound, whether
// the step or the conversion of a value failed.
TEST(RuntimeDeviceRowWriters, FailureResetsAndClearsTheStatement) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  // Only the two tables whose statements are built by hand below are created.
  ensure_compatibility_tables(path, {runtime_call_table_schema(), anchor_host_interval_table_schema()});
  exec_on(path, "CREATE TRIGGER refuse BEFORE INSERT ON quillmoth_runtime_call BEGIN SELECT RAISE(ABORT, 'no'); END");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  {
    // The statement is prepared directly so that its state can be inspected after a failed row.
    SidecarStatement calls(db, render_insert(runtime_call_columns()));
    EXPECT_THROW(insert_runtime_call_row(calls, call_row("c1")), std::runtime_error);
    // A busy value of 0 means the writer reset the statement after the failed step.
    EXPECT_EQ(sqlite3_stmt_busy(calls.handle()), 0);
    // The expanded SQL shows the currently bound values. If "c1" is missing, the writer cleared
    // its bindings.
    char* expanded = sqlite3_expanded_sql(calls.handle());
    EXPECT_EQ(std::string(expanded).find("c1"), std::string::npos) << expanded;
    sqlite3_free(expanded);

    SidecarStatement intervals(db, render_insert(anchor_host_interval_columns()));
    // "abc" fails during conversion, before any step, and the interval's id must still not be left
    // bound.
    EXPECT_THROW(insert_anchor_host_interval_row(intervals, interval_row("i1", "abc", "")), std::invalid_argument);
    expanded = sqlite3_expanded_sql(intervals.handle());
    EXPECT_EQ(std::string(expanded).find("i1"), std::string::npos) << expanded;
    sqlite3_free(expanded);
  }
  sqlite3_close(db);
}

TEST(RuntimeDeviceRowWriters, InsertTextQuotesEveryName) {
  // render_insert double-quotes the table name and each column, and numbers the parameters ?1 to
  // ?5 in column order.
  EXPECT_EQ(render_insert(anchor_runtime_relation_columns()),
            "INSERT INTO \"quillmoth_anchor_runtime_relation\" (\"anchor_id\", \"relation_id\", \"runtime_call_id\", "
            "\"device_work_id\", \"endpoint_kind\") VALUES (?1, ?2, ?3, ?4, ?5)");
}

}  // namespace
}  // namespace quillmoth
