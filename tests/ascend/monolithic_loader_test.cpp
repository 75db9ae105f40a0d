/*
 * Exercises load_ascend_profile on SQLite profiles. It covers argument checks, the tables and
 * columns that gate each kind of row, source refs and their ids, identical results for any thread
 * count, timing diagnostics, and real or bundled sample profiles. Databases are built from SQL in
 * temporary directories or copied from fixtures and samples. Results are compared through row
 * counts, symbol texts and describe_profile text.
 */
#include "ascend/monolithic_loader.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ascend/ascend_loader.hpp"
#include "ascend_test_support.hpp"
#include "model/sqlite_reader.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::describe_profile;
using testing::load_ascend;
using testing::symbol_text;

// Opens the file read-only and returns the first column of the first row; the EXPECT flags a query
// that yields no row.
std::int64_t count_rows(const std::string& path, const std::string& sql) {
  const sqlite_profile_detail::ReadOnlyDatabase db(path);
  const sqlite_profile_detail::ProfileStatement statement(db, sql);
  EXPECT_TRUE(sqlite_profile_detail::step_row(statement, "count: "));
  return sqlite3_column_int64(statement.stmt(), 0);
}

// Passes only when the load throws std::invalid_argument with exactly this message; an exception
// of any other type escapes and fails the test.
void expect_invalid_argument(const AscendLoadOptions& options, const std::string& message) {
  try {
    load_ascend_profile(options);
    FAIL() << "expected: " << message;
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), message);
  }
}

TEST(AscendLoaderEntry, RejectsEmptyMissingAndDirectoryInputs) {
  const testing::TempDir dir;
  // Option order is path, source kind, thread count, whether timing lines are written, then an
  // optional diagnostics sink.
  expect_invalid_argument({"", "ascend_sqlite_hot_path", 1, false}, "Ascend SQLite DB path is empty");
  const std::string missing = dir.file("absent.db");
  expect_invalid_argument({missing, "ascend_sqlite_hot_path", 1, false}, "Ascend SQLite DB does not exist: " + missing);
  // A directory goes to the split loader, whatever it holds.
  expect_invalid_argument({dir.path().string(), "ascend_sqlite_split", 1, true},
                          "split SQLite profile is missing required device_*/sqlite/ascend_task.db:AscendTask table: " +
                              dir.path().string());
}

TEST(AscendLoaderEntry, ForeignFileFailsWithTheSqliteError) {
  const testing::TempDir dir;
  const std::string path = testing::write_file(dir.path() / "notes.db", "not a database at all, just text\n");
  // The file is text, not SQLite, so the failure is a runtime_error rather than an argument error.
  EXPECT_THROW(load_ascend(path), std::runtime_error);
}

TEST(AscendLoaderGates, TablesAndColumnsDecideWhatLoads) {
  struct Case {
    const char* name;
    std::string sql;
    std::size_t tasks;
    std::size_t runtime_calls;
    std::size_t communication_ops;
    std::vector<std::string> source_tables;
  };
  const char* task_table =
      "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);";
  // The task's connection id 5 matches the collective's connectionId below.
  const std::string one_task = std::string(task_table) + "INSERT INTO TASK VALUES (1, 2, 0, 1, 1, 1, 5, 1);";
  const std::string op = "CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId);"
                         "INSERT INTO COMMUNICATION_OP VALUES (1, 1, 3, 5, 1);";
  // With no tables, the only source ref names sqlite_schema. TASK is matched case-sensitively. A
  // table lacking a needed column loads nothing but is still listed as a source.
  const std::vector<Case> cases = {
      {"no tables at all", "", 0, 0, 0, {"sqlite_schema"}},
      {"only a view", "CREATE VIEW v AS SELECT 1;", 0, 0, 0, {"v"}},
      {"a lower-case task table is not TASK",
       "CREATE TABLE task (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);"
       "INSERT INTO task VALUES (1, 2, 0, 1, 1, 1, 5, 1);",
       0, 0, 0, {"task"}},
      {"collectives load without TASK", op, 0, 0, 1, {"COMMUNICATION_OP"}},
      {"collectives without opId are skipped",
       "CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId);"
       "INSERT INTO COMMUNICATION_OP VALUES (1, 1, 3, 5);",
       0, 0, 0, {"COMMUNICATION_OP"}},
      {"CANN_API without connectionId is skipped",
       "CREATE TABLE CANN_API (startNs, endNs, name); INSERT INTO CANN_API VALUES (1, 2, 3);", 0, 0, 0,
       {"CANN_API"}},
      {"TASK and its collective", one_task + op, 1, 0, 1, {"COMMUNICATION_OP", "TASK"}},
      {"STRING_IDS without value is skipped",
       one_task + "CREATE TABLE STRING_IDS (id); INSERT INTO STRING_IDS VALUES (1);", 1, 0, 0,
       {"STRING_IDS", "TASK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    const std::string path = dir.file("profile.db");
    testing::create_db_from_sql(path, "CREATE TABLE IF NOT EXISTS keep_file (x);DROP TABLE keep_file;" + c.sql);
    const NativeIr profile = load_ascend(path);
    EXPECT_EQ(profile.tasks.size(), c.tasks);
    EXPECT_EQ(profile.runtime_calls.size(), c.runtime_calls);
    EXPECT_EQ(profile.communication_ops.size(), c.communication_ops);
    std::vector<std::string> tables;
    for (const SourceRefRow& ref : profile.source_refs) {
      tables.push_back(ref.source_table);
      EXPECT_EQ(ref.source_kind, "ascend_sqlite_hot_path");
      EXPECT_EQ(ref.source_path, path);
    }
    // Source tables come back sorted by name.
    EXPECT_EQ(tables, c.source_tables);
  }
}

// A TASK table missing taskType fails the whole load instead of being skipped, even with no rows
// in it.
TEST(AscendLoaderGates, TaskWithoutAllColumnsIsIncompatibleEvenWhenEmpty) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(
      path, "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId);");
  expect_invalid_argument({path, "ascend_sqlite_hot_path", 1, false},
                          "Ascend SQLite profile has an incompatible TASK schema: " + path);
}

TEST(AscendLoaderGates, WithoutStringIdsNamesAreTheirDecimalIds) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(
      path,
      "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);"
      "INSERT INTO TASK VALUES (1, 2, 0, 1, 1, 1, 5, 42);"
      "CREATE TABLE CANN_API (startNs, endNs, connectionId, name, type); INSERT INTO CANN_API VALUES (1, 2, 5, 8, 9);");
  const NativeIr profile = load_ascend(path);
  ASSERT_EQ(profile.tasks.size(), 1u);
  // With no STRING_IDS table, the task type 42 and the call's name 8 and type 9 come back as their
  // decimal text.
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].task_type), "42");
  ASSERT_EQ(profile.runtime_calls.size(), 1u);
  EXPECT_EQ(symbol_text(profile, profile.runtime_calls[0].api_name), "8");
  EXPECT_EQ(symbol_text(profile, profile.runtime_calls[0].api_type), "9");
  EXPECT_TRUE(profile.strings.empty());
}

TEST(AscendLoader, SourceRefsFollowTableNamesAndRowsPointAtThem) {
  const testing::TempDir dir;
  const std::string path = testing::fixture_db(dir, "ascend_small");
  const NativeIr profile = load_ascend(path);
  std::vector<std::string> tables;
  for (const SourceRefRow& ref : profile.source_refs) tables.push_back(ref.source_table);
  const std::vector<std::string> expected = {"CANN_API", "COMMUNICATION_OP", "COMMUNICATION_TASK_INFO",
                                             "COMPUTE_TASK_INFO", "STRING_IDS", "TASK"};
  // Source refs follow table-name order, and a row's source_ref_id is its table's position in that
  // list: CANN_API 0, COMMUNICATION_OP 1, TASK 5.
  EXPECT_EQ(tables, expected);
  for (const TaskRow& task : profile.tasks) EXPECT_EQ(task.source_ref_id, SourceRefId{5});
  for (const RuntimeCallRow& call : profile.runtime_calls) EXPECT_EQ(call.source_ref_id, SourceRefId{0});
  for (const CommunicationOpRow& op : profile.communication_ops) EXPECT_EQ(op.source_ref_id, SourceRefId{1});
  // Every STRING_IDS text is kept once, the repeated id's second text too.
  EXPECT_EQ(profile.strings.size(), 14u);
  EXPECT_TRUE(profile.strings.find("seven-second").valid());
}

TEST(AscendLoader, SameProfileForAnyThreadCount) {
  const testing::TempDir dir;
  const std::string path = testing::fixture_db(dir, "ascend_small");
  const std::string one = describe_profile(load_ascend(path, 1));
  // Thread count 0 is included; every count must give the same describe_profile text.
  for (const std::uint64_t threads : {0u, 2u, 16u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(describe_profile(load_ascend(path, threads)), one);
  }
}

TEST(AscendLoader, TimingLinesComeTogetherInStepOrder) {
  const testing::TempDir dir;
  const std::string path = testing::fixture_db(dir, "ascend_small");
  CollectedDiagnostics diagnostics;
  load_ascend_profile({path, "ascend_sqlite_hot_path", 2, true, &diagnostics});
  const std::vector<std::string> steps = {
      "sqlite_open", "inventory", "string_ids", "runtime_calls", "compute_info", "cann_api_metadata",
      "communication_task_info", "task_rows", "communication_op_rows", "stream_info_capture",
      "cann_api_capture_slots", "aclgraph_capture_instances", "aclgraph_launch_occurrences",
      "aclgraph_launch_bodies", "aclgraph_launch_activities", "replay_composition_candidates",
      "aclgraph_replay_units"};
  // Each line must be "timing load_<step>_ms=" for the next expected step, followed by a number of
  // digits and dots that std::stod reads in full. There must be no extra line and no missing step.
  std::size_t index = 0;
  for (const std::string& line : diagnostics.lines()) {
    ASSERT_LT(index, steps.size()) << line;
    const std::string prefix = "timing load_" + steps[index] + "_ms=";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string value = line.substr(prefix.size());
    std::size_t used = 0;
    EXPECT_GE(std::stod(value, &used), 0.0);
    EXPECT_EQ(used, value.size()) << line;
    EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << line;
    ++index;
  }
  EXPECT_EQ(index, steps.size());

  CollectedDiagnostics quiet;
  load_ascend_profile({path, "ascend_sqlite_hot_path", 2, false, &quiet});
  // With timings turned off, the sink gets no line at all.
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(AscendLoader, FailedLoadPrintsNoTimings) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, "CREATE TABLE TASK (startNs, endNs);");
  CollectedDiagnostics diagnostics;
  // A TASK table with two columns fails schema checks, and not even the sqlite_open timing is
  // written for a load that throws.
  EXPECT_THROW(load_ascend_profile({path, "ascend_sqlite_hot_path", 1, true, &diagnostics}), std::invalid_argument);
  EXPECT_TRUE(diagnostics.lines().empty());
}

// The real profiles: one task per TASK row with a time, the collectives on
// the stream of their HCCL tasks, one runtime call per CANN_API row with a
// positive interval; the same for 1 and 4 threads.
TEST(AscendLoaderSamples, RealProfilesLoad) {
  struct Case {
    const char* sample;
    std::uint32_t device;
  };
  const Case cases[] = {{"ascend/level0_rank0_ascend_pytorch_profiler_0.db", 0},
                        {"ascend/level0_rank1_ascend_pytorch_profiler_1.db", 1},
                        {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const testing::TempDir dir;
    QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, c.sample);
    const NativeIr profile = load_ascend(path, 1);
    // A TASK row with a null start or end yields no task, and a CANN_API row with endNs <= startNs
    // yields no runtime call.
    EXPECT_EQ(static_cast<std::int64_t>(profile.tasks.size()),
              count_rows(path, "SELECT COUNT(*) FROM TASK WHERE startNs IS NOT NULL AND endNs IS NOT NULL"));
    EXPECT_EQ(static_cast<std::int64_t>(profile.runtime_calls.size()),
              count_rows(path, "SELECT COUNT(*) FROM CANN_API WHERE endNs > startNs"));
    ASSERT_EQ(profile.communication_ops.size(), 4u);
    for (const CommunicationOpRow& op : profile.communication_ops) {
      const TraceEventRow& event = profile.trace_events.at(op.trace_event_id);
      EXPECT_EQ(event.device_id, c.device);
      EXPECT_EQ(event.stream_id, 4u);  // the HCCL stream of these profiles
      // Every collective in these samples links 75 tasks, all on one stream.
      EXPECT_EQ(op.linked_task_count, 75u);
      EXPECT_EQ(op.linked_stream_count, 1u);
      EXPECT_TRUE(op.linked_task_name.valid());
      EXPECT_EQ(symbol_text(profile, op.op_name).rfind("hcom_allReduce_", 0), 0u);
    }
    for (const TaskRow& task : profile.tasks) {
      EXPECT_EQ(profile.trace_events.at(task.trace_event_id).device_id, c.device);
    }
    EXPECT_EQ(describe_profile(load_ascend(path, 4)), describe_profile(profile));
  }
}

// A WAL database in a folder that refuses its -shm file can only be read
// immutably; as root every folder accepts it, so the fallback is forced.
TEST(AscendLoaderSamples, WalProfileLoadsThroughTheImmutableFallback) {
  const testing::TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "ascend/level1_rank0_ascend_pytorch_profiler_0.db");
  const std::string usual = describe_profile(load_ascend(path, 4));
  // The forced fallback is set through a static function, so it is cleared on the throwing path
  // before rethrowing; otherwise later loads would stay forced.
  sqlite_profile_detail::ReadOnlyDatabase::force_immutable_fallback_for_testing(true);
  std::string immutable;
  try {
    immutable = describe_profile(load_ascend(path, 4));
  } catch (...) {
    sqlite_profile_detail::ReadOnlyDatabase::force_immutable_fallback_for_testing(false);
    throw;
  }
  sqlite_profile_detail::ReadOnlyDatabase::force_immutable_fallback_for_testing(false);
  EXPECT_EQ(immutable, usual);
  // Guards against both descriptions being empty, which would make the equality pass trivially.
  EXPECT_NE(usual.find("task "), std::string::npos);
}

TEST(AscendLoaderSamples, BundledExampleLoads) {
  const testing::TempDir dir;
  const std::string path = dir.file("ascend_sample.db");
  const std::string sql = testing::read_file(testing::source_tree_path("examples/ascend_sample.sql"));
  ASSERT_FALSE(sql.empty());
  testing::create_db_from_sql(path, sql);
  const NativeIr profile = load_ascend(path, 2);
  // Task and call counts equal the full table counts, so every row of the bundled example loads.
  EXPECT_EQ(profile.tasks.size(), static_cast<std::size_t>(count_rows(path, "SELECT COUNT(*) FROM TASK")));
  EXPECT_EQ(profile.runtime_calls.size(), static_cast<std::size_t>(count_rows(path, "SELECT COUNT(*) FROM CANN_API")));
  ASSERT_EQ(profile.communication_ops.size(), 6u);
  for (const CommunicationOpRow& op : profile.communication_ops) {
    EXPECT_EQ(op.linked_task_count, 8u);
    EXPECT_EQ(profile.trace_events.at(op.trace_event_id).stream_id, 3u);
  }
}

}  // namespace
}  // namespace quillmoth
