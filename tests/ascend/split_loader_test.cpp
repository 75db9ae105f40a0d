/*
 * Tests `load_ascend_profile` on split profile folders, which hold per-device and host SQLite
 * databases loaded with the "ascend_sqlite_split" source kind. Fixture folders come from
 * `make_split_profile_folder`, given pairs of a fixture name and a relative database path, or from
 * `make_loader_db` with inline SQL. The tests compare printed output tables and diagnostics text,
 * and check that the thread count changes nothing. They cover missing optional tables and columns,
 * failure messages, which task times are accepted, tie order across databases, and graph launch
 * matching when a connection id is NULL.
 */
#include "ascend/split_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ascend/ascend_loader.hpp"
#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"
#include "tools/profile_printer.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::describe_profile;
using testing::make_split_profile_folder;
using testing::message_of;
using testing::TempDir;
using tools::profile_table_rows;

// Defaults to one thread, no timing output and discarded diagnostics. Tests that check warnings
// pass their own `CollectedDiagnostics`.
NativeIr load_split(const std::string& folder, std::uint64_t threads = 1, bool timings = false,
                    DiagnosticsSink& diagnostics = discarded_diagnostics()) {
  return load_ascend_profile(AscendLoadOptions{folder, "ascend_sqlite_split", threads, timings, &diagnostics});
}

// The common layout: two device databases and one host database under PROF. The loader finds the
// device number in each device folder's name.
std::string two_devices_and_host(const TempDir& dir) {
  return make_split_profile_folder(dir, "PROF",
                                   {{"ascend_split_device0", "device_0/sqlite/ascend_task.db"},
                                    {"ascend_split_device1", "device_1/sqlite/ascend_task.db"},
                                    {"ascend_split_host", "host/sqlite/runtime.db"}});
}

// Same as `make_inventory_db` in the inventory tests, without returning the path.
void make_loader_db(const fs::path& path, std::string_view sql) {
  fs::create_directories(path.parent_path());
  testing::create_db_from_sql(path.string(), sql);
}

// The AscendTask columns the loader accepts. Tests append their own INSERTs to this statement. A
// table lacking host_task_type is refused, as FailuresNameTheFolderOrTheDatabase shows.
constexpr std::string_view kAscendTaskTable =
    "CREATE TABLE AscendTask (start_time, duration, device_task_type, stream_id, task_id, context_id, "
    "connection_id, host_task_type);";

// End-to-end check of the standard layout, with each output table compared as tab-separated rows.
TEST(SplitLoader, TwoDevicesAndTheHostLoadInDeviceAndStreamOrder) {
  const TempDir dir;
  const std::string folder = two_devices_and_host(dir);
  CollectedDiagnostics diagnostics;
  const NativeIr profile = load_split(folder, 1, false, diagnostics);
  // A successful split load reports exactly one warning naming the folder. No suffix follows when
  // all optional tables are present.
  EXPECT_EQ(diagnostics.text(), "warning: using Ascend split SQLite fallback: " + folder + "\n");

  // Every table has a source, in path and then name order.
  std::ostringstream sources;
  // One source row per table per database, ten in all, including tables such as HostInfo. The list
  // is built as relative path and table name so the expected string does not depend on the
  // temporary folder.
  for (const SourceRefRow& source : profile.source_refs) {
    EXPECT_EQ(source.source_kind, "ascend_sqlite_split");
    sources << fs::path(source.source_path).lexically_relative(folder).string() << ':' << source.source_table << ' ';
  }
  EXPECT_EQ(sources.str(),
            "device_0/sqlite/ascend_task.db:AscendTask device_0/sqlite/ascend_task.db:HCCLOpSingleDevice "
            "device_0/sqlite/ascend_task.db:HCCLTaskSingleDevice device_1/sqlite/ascend_task.db:AscendTask "
            "device_1/sqlite/ascend_task.db:HCCLOpSingleDevice device_1/sqlite/ascend_task.db:HCCLTaskSingleDevice "
            "host/sqlite/runtime.db:ApiData host/sqlite/runtime.db:HostInfo host/sqlite/runtime.db:HostTask "
            "host/sqlite/runtime.db:TaskInfo ");
  // Each row reads id, source ref, device and stream. Source refs 0 and 3 are the AscendTask
  // tables of device_0 and device_1, in the source order checked above.
  EXPECT_EQ(profile_table_rows(profile, "streams"),
            "0\t0\t0\t2\n1\t0\t0\t5\n2\t0\t0\t7\n3\t0\t0\t12\n4\t3\t1\t3\n5\t3\t1\t4\n");
  // Device 0 streams 2, 5, 7, 12, then device 1; the two collectives follow
  // the tasks, spanning their groups' tasks on their busiest stream.
  EXPECT_EQ(profile_table_rows(profile, "trace_events"),
            "0\t0\t4\t0\t2\t2000\t2300\tHCCL\n"
            "1\t0\t6\t0\t2\t2050\t2150\tMemcpy\n"
            "2\t0\t9\t0\t2\t2500\t2600\tMemcpy\n"
            "3\t0\t10\t0\t2\t2600\t2650\tMemcpy\n"
            "4\t0\t2\t0\t5\t1200\t1250\tAI_VECTOR_CORE\n"
            "5\t0\t3\t0\t5\t1300\t1300\tEVENT_RECORD\n"
            "6\t0\t5\t0\t7\t2100\t2200\tNotify_Wait\n"
            "7\t0\t11\t0\t7\t2150\t2170\tNotify_Wait\n"
            "8\t0\t1\t0\t12\t1000\t1100\tKERNEL_AICORE\n"
            "9\t3\t4\t1\t3\t100\t110\tAI_CORE\n"
            "10\t3\t1\t1\t3\t500\t600\tKERNEL_AICORE\n"
            "11\t3\t2\t1\t4\t700\t900\tMemcpy\n"
            "12\t3\t3\t1\t4\t750\t850\tNotify_Record\n"
            "13\t1\t1\t0\t2\t2000\t2300\thcom_allReduce__1\n"
            "14\t4\t1\t1\t4\t700\t900\thcom_allGather__5\n");
  // Rows follow the trace event order above, one task per device event, and print "-" for an
  // absent name. Task 7's connection is printed whole as 4294967336, which is 2^32 + 40, so only
  // tasks 0, 1 and 6 share connection 40.
  EXPECT_EQ(profile_table_rows(profile, "tasks"),
            "0\t0\t0\t4\t-1\t40\t0\tHCCL\t-\t-\t-\thcom_allReduce__1\t0\tMemcpy\n"
            "1\t0\t1\t6\t-1\t40\t0\tMemcpy\t-\t-\t-\thcom_allReduce__1\t0\tReduce_Inline\n"
            "2\t0\t2\t9\t-1\t41\t0\tMemcpy\t-\t-\t-\thcom_broadcast__2\t0\tMemcpy\n"
            "3\t0\t3\t10\t-1\t41\t0\tMemcpy\t-\t-\t-\thcom_broadcast__3\t0\tMemcpy\n"
            "4\t0\t4\t2\t3\t11\t0\tAI_VECTOR_CORE\taclnnAdd_Add\tAdd\tAI_VECTOR_CORE\t-\t-1\t-\n"
            "5\t0\t5\t3\t-1\t12\t0\tEVENT_RECORD\t-\t-\t-\t-\t0\t-\n"
            "6\t0\t6\t5\t-1\t40\t0\tNotify_Wait\t-\t-\t-\thcom_allReduce__1\t0\tNotify_Wait\n"
            "7\t0\t7\t11\t-1\t4294967336\t0\tNotify_Wait\t-\t-\t-\thcom_allReduce__1\t0\tNotify_Wait\n"
            "8\t0\t8\t1\t0\t10\t0\tKERNEL_AICORE\taclnnMatmul_MatMulV2\tMatMulV2\tAI_CORE\t-\t-1\t-\n"
            "9\t3\t9\t4\t-1\t21\t0\tAI_CORE\t-\t-\t-\t-\t0\t-\n"
            "10\t3\t10\t1\t2\t20\t0\tKERNEL_AICORE\taclnnMul_Mul\tMul\tAI_CORE\t-\t7\t-\n"
            "11\t3\t11\t2\t-1\t50\t0\tMemcpy\t-\t-\t-\thcom_allGather__5\t0\tMemcpy\n"
            "12\t3\t12\t3\t-1\t50\t0\tNotify_Record\t-\t-\t-\thcom_allGather__5\t0\tNotify_Record\n");
  // Connection 2^32 + 40 is not connection 40: the operation links three tasks, not four.
  EXPECT_EQ(profile_table_rows(profile, "communication_ops"),
            "0\t1\t13\t40\t7\t3\t2\thcom_allReduce__1\tHcomAllReduce\thcom_allReduce__1\tMemcpy\n"
            "1\t4\t14\t50\t1\t2\t1\thcom_allGather__5\tHcomAllGather\thcom_allGather__5\tMemcpy\n");
  // ApiData counts in units of 10 ns; an absent type reads "cann_api", a device of -1 none.
  EXPECT_EQ(profile_table_rows(profile, "runtime_calls"),
            "0\t6\t1\t2\t1\t2\t900\t950\t10\t-1\t4101\t-1\t-1\t1\t0\tACL_OP\taclnnMatmul\n"
            "1\t6\t2\t2\t1\t2\t1100\t1120\t11\t-1\t4101\t-1\t-1\t0\t0\tcann_api\taclnnAdd\n"
            "2\t6\t4\t2\t1\t2\t1950\t1990\t40\t-1\t4102\t-1\t-1\t0\t0\tHCCL\tHcclAllReduce\n");
}

// Thread count 0 is accepted as well. Every count must print the same profile as one thread, so
// parallel reading may change neither order nor ids.
TEST(SplitLoader, TheProfileDoesNotDependOnTheThreadCount) {
  const TempDir dir;
  const std::string folder = two_devices_and_host(dir);
  const std::string expected = describe_profile(load_split(folder, 1));
  for (const std::uint64_t threads : {0u, 2u, 8u, 16u}) {
    EXPECT_EQ(describe_profile(load_split(folder, threads)), expected) << threads;
  }
}

// With only a device database, the warning appends the missing optional tables in name order,
// separated by spaces.
TEST(SplitLoader, ADeviceOnlyFolderNamesTheMissingOptionalTables) {
  const TempDir dir;
  const std::string folder =
      make_split_profile_folder(dir, "PROF", {{"ascend_split_device0", "device_0/sqlite/ascend_task.db"}});
  CollectedDiagnostics diagnostics;
  const NativeIr profile = load_split(folder, 1, false, diagnostics);
  EXPECT_EQ(diagnostics.text(),
            "warning: using Ascend split SQLite fallback: " + folder +
                " (missing optional tables: ApiData HostTask TaskInfo)\n");
  EXPECT_TRUE(profile.runtime_calls.empty());
  // Nine tasks: exactly those of device_0 in the full two-device profile.
  EXPECT_EQ(profile.tasks.size(), 9u);
  // Without HostTask, a task without a host-side name takes its device-side one.
  EXPECT_EQ(profile.symbols.at(profile.trace_events[4].raw_name), "KERNEL_AIVEC");
  // With no TaskInfo table, no task gets a global task id or an operator name.
  for (const TaskRow& task : profile.tasks) {
    EXPECT_EQ(task.global_task_id, -1);
    EXPECT_FALSE(task.op_name.valid());
  }
  // The collective still loads from the device's own tables.
  ASSERT_EQ(profile.communication_ops.size(), 1u);
  EXPECT_EQ(profile.symbols.at(profile.communication_ops[0].op_name), "hcom_allReduce__1");
}

// The host tables exist here but lack columns the loader needs. They are treated as absent, so no
// runtime calls and no operator names appear. Because the tables exist, the warning names no
// missing table.
TEST(SplitLoader, OptionalTablesWithoutTheirColumnsAreIgnoredNotReported) {
  const TempDir dir;
  const std::string folder =
      make_split_profile_folder(dir, "PROF", {{"ascend_split_device0", "device_0/sqlite/ascend_task.db"}});
  make_loader_db(fs::path(folder) / "host/sqlite/runtime.db",
          "CREATE TABLE TaskInfo (device_id, stream_id, task_id, context_id, op_name, task_type);"
          "INSERT INTO TaskInfo VALUES (0, 12, 1, 0, 'aclnnMatmul', 'AI_CORE');"
          "CREATE TABLE HostTask (connection_id); INSERT INTO HostTask VALUES (11);"
          "CREATE TABLE ApiData (start, end, id); INSERT INTO ApiData VALUES (1, 2, 'aclnnAdd');");
  CollectedDiagnostics diagnostics;
  const NativeIr profile = load_split(folder, 1, false, diagnostics);
  EXPECT_EQ(diagnostics.text(), "warning: using Ascend split SQLite fallback: " + folder + "\n");
  EXPECT_TRUE(profile.runtime_calls.empty());
  for (const TaskRow& task : profile.tasks) EXPECT_FALSE(task.op_name.valid());
}

// With timings on, the split kind writes one split_inventory line per table, giving database,
// table and row count, after the warning and in source order. It writes no "timing " lines.
TEST(SplitLoader, TimingsListEveryTableAndNoTimingLines) {
  const TempDir dir;
  const std::string folder = two_devices_and_host(dir);
  CollectedDiagnostics diagnostics;
  load_split(folder, 1, true, diagnostics);
  const std::string err = diagnostics.text();
  const std::string device0 = folder + "/device_0/sqlite/ascend_task.db";
  // `rfind` from position 0 matches only at the start, so this checks that the text begins with
  // the warning and the first two inventory lines.
  EXPECT_EQ(err.rfind("warning: using Ascend split SQLite fallback: " + folder + "\nsplit_inventory db=" + device0 +
                          " table=AscendTask rows=11\nsplit_inventory db=" + device0 +
                          " table=HCCLOpSingleDevice rows=4\n",
                      0),
            0u)
      << err;
  std::size_t lines = 0;
  // Counts occurrences by searching again one character past each hit. Ten lines match the ten
  // sources of the full layout.
  for (std::size_t at = err.find("split_inventory "); at != std::string::npos; at = err.find("split_inventory ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 10u);
  EXPECT_EQ(err.find("timing "), std::string::npos) << err;
}

TEST(SplitLoader, FailuresNameTheFolderOrTheDatabase) {
  const TempDir dir;
  const fs::path root = dir.path();
  const std::string missing_prefix =
      "split SQLite profile is missing required device_*/sqlite/ascend_task.db:AscendTask table: ";

  fs::create_directories(root / "empty");
  // An empty folder has no device AscendTask table, so the load fails with a message naming the
  // folder.
  EXPECT_EQ(message_of([&] { load_split((root / "empty").string()); }), missing_prefix + (root / "empty").string());

  // A folder with only a host database fails in the same way, because the device table is
  // required.
  make_loader_db(root / "hostonly/host/sqlite/runtime.db", "CREATE TABLE ApiData (start, end, connection_id, id);");
  EXPECT_EQ(message_of([&] { load_split((root / "hostonly").string()); }),
            missing_prefix + (root / "hostonly").string());

  // One device's AscendTask lacks host_task_type: refused before any warning.
  make_split_profile_folder(dir, "old", {{"ascend_split_device0", "device_0/sqlite/ascend_task.db"}});
  // device_1's AscendTask lacks host_task_type while device_0's table is complete. The message
  // names the database that fails, not the folder.
  make_loader_db(root / "old/device_1/sqlite/ascend_task.db",
          "CREATE TABLE AscendTask (start_time, duration, device_task_type, stream_id, task_id, context_id, "
          "connection_id);");
  CollectedDiagnostics diagnostics;
  EXPECT_EQ(message_of([&] { load_split((root / "old").string(), 1, false, diagnostics); }),
            "split SQLite profile has an incompatible AscendTask schema: " +
                (root / "old/device_1/sqlite/ascend_task.db").string());
  EXPECT_TRUE(diagnostics.lines().empty());

  // A device database that is no SQLite file: the error names it.
  make_split_profile_folder(dir, "broken", {{"ascend_split_device0", "device_0/sqlite/ascend_task.db"}});
  // 4096 bytes of 'x' cannot be opened as SQLite. Only the message prefix, up to the path and ":
  // ", is checked, since the SQLite error text follows it.
  const std::string garbage = testing::write_file(root / "broken/device_1/sqlite/ascend_task.db",
                                                  std::string(4096, 'x'));
  const std::string message = message_of([&] { load_split((root / "broken").string()); });
  EXPECT_EQ(message.rfind("failed to inventory split SQLite DB: " + garbage + ": ", 0), 0u) << message;
}

// Only tasks with a start and a duration, neither negative, load; a start
// whose end would not fit 64 bits is no time at all.
TEST(SplitLoader, TasksNeedAStartAndADurationNeitherNegative) {
  // Rowid 1 has no start and rowid 2 no duration. Rowid 3 starts below zero and rowid 4 has a
  // negative duration. For rowid 5, 9223372036854775800 + 100 passes the int64 maximum of
  // 9223372036854775807. Rowid 6 has the text '-4', read as negative. Only rowids 7 and 8 remain.
  const TempDir dir;
  make_loader_db(dir.path() / "PROF/device_3/sqlite/ascend_task.db",
          std::string(kAscendTaskTable) +
              "INSERT INTO AscendTask (rowid, start_time, duration, device_task_type, stream_id, task_id, "
              "context_id, connection_id, host_task_type) VALUES"
              " (1, NULL, 5, 'A', 1, 1, 0, 1, 'A'), (2, 10, NULL, 'A', 1, 2, 0, 1, 'A'),"
              " (3, -1, 5, 'A', 1, 3, 0, 1, 'A'), (4, 10, -1, 'A', 1, 4, 0, 1, 'A'),"
              " (5, 9223372036854775800, 100, 'A', 1, 5, 0, 1, 'A'), (6, 20, '-4', 'A', 1, 6, 0, 1, 'A'),"
              " (7, 30, 0, 'A', 1, 7, 0, NULL, 'A'), (8, 40, 2, 'A', -2, 8, 0, 1, 'A');");
  const NativeIr profile = load_split(dir.file("PROF"));
  // Rowid 7 has duration 0 and a NULL connection, and rowid 8 has stream -2. Both load.
  ASSERT_EQ(profile.trace_events.size(), 2u);
  // A negative stream reads 0, so rowid 8 comes first; the device comes from the folder.
  EXPECT_EQ(profile.trace_events[0].source_row_id, 8);
  EXPECT_EQ(profile.trace_events[0].stream_id, 0u);
  EXPECT_EQ(profile.trace_events[1].source_row_id, 7);
  EXPECT_EQ(profile.trace_events[1].start_ns, profile.trace_events[1].end_ns);
  // No device column exists, so the device comes from the folder name device_3.
  EXPECT_EQ(profile.trace_events[1].device_id, 3u);
  // tasks[1] is rowid 7, whose NULL connection reads -1.
  EXPECT_EQ(profile.tasks[1].connection_id, -1);
  EXPECT_EQ(profile.tasks[1].model_id, -1) << "no model_id column";
}

// Two databases that give the same device tasks equal in every key: the
// database listed first (by path) comes first, however the rows are sorted.
TEST(SplitLoader, TasksEqualAcrossDatabasesFollowTheirSourceOrder) {
  // Both rows of each database are equal in every column but the rowid.
  const TempDir dir;
  const std::string row =
      "INSERT INTO AscendTask VALUES (10, 5, 'A', 1, 1, 0, 1, 'A'), (10, 5, 'A', 1, 1, 0, 1, 'A');";
  make_loader_db(dir.path() / "PROF/device_1/sqlite/ascend_task.db", std::string(kAscendTaskTable) + row);
  // "device_01" also parses as device 1. Its path sorts before "device_1" because '0' < '1', so
  // its table is source 0.
  make_loader_db(dir.path() / "PROF/device_01/sqlite/ascend_task.db", std::string(kAscendTaskTable) + row);
  const NativeIr profile = load_split(dir.file("PROF"));
  // (rowid, source): the rowid is a key, the source breaks its ties.
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  for (const TraceEventRow& event : profile.trace_events) {
    EXPECT_EQ(event.device_id, 1u);
    order.emplace_back(event.source_row_id, event.source_ref_id.value);
  }
  // Events are sorted by rowid first, and the source ref only breaks ties: rowid 1 from both
  // sources, then rowid 2 from both.
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

// A graph execution whose ApiData connection id is NULL has none: it must
// not take the MODEL_EXECUTE task of connection 0 as its launch, nor join
// that launch to its batch.
TEST(SplitLoader, AnExecutionWithoutAConnectionIdMatchesNoLaunch) {
  // Each case gives the host API's connection id as SQL text, the host rowid the launch should
  // take (-1 for none), and the expected batch member count.
  struct Case {
    const char* connection_id;
    std::int64_t host_row;
    std::uint32_t batch_members;
  };
  // NULL and -1 both mean no connection: no launch row and no members. "0" matches the device
  // task's connection 0, so the launch takes host rowid 1 and one member.
  for (const Case& c : {Case{"NULL", -1, 0}, Case{"0", 1, 1}, Case{"-1", -1, 0}}) {
    SCOPED_TRACE(c.connection_id);
    const TempDir dir;
    make_loader_db(dir.path() / "PROF/device_0/sqlite/ascend_task.db",
            std::string(kAscendTaskTable) +
                "INSERT INTO AscendTask VALUES (1000, 100, 'MODEL_EXECUTE', 2, 1, 0, 0, 'MODEL_EXECUTE');");
    // Two host calls on thread 7: the execute call, whose connection varies, and a synchronize
    // call on connection 5 that matches no device task.
    make_loader_db(dir.path() / "PROF/host/sqlite/runtime.db",
            std::string("CREATE TABLE ApiData (start, end, connection_id, id, thread_id);"
                        "INSERT INTO ApiData (rowid, start, end, connection_id, id, thread_id) VALUES (1, 90, 95, ") +
                c.connection_id + ", 'aclmdlRIExecuteAsync', 7), (2, 120, 130, 5, 'aclrtSynchronizeStream', 7);");
    const NativeIr profile = load_split(dir.file("PROF"));
    ASSERT_EQ(profile.runtime_calls.size(), 2u);
    // One launch occurrence exists in every case, with correlation 0 taken from the device task.
    // Its host source ref still points at the ApiData table, even when no host row matches.
    ASSERT_EQ(profile.graph_launch_occurrences.size(), 1u);
    const GraphLaunchOccurrenceRow& launch = profile.graph_launch_occurrences[0];
    EXPECT_EQ(launch.host_api_source_row_id, c.host_row);
    EXPECT_EQ(launch.correlation_id, 0);
    EXPECT_EQ(launch.host_api_source_ref_id, profile.runtime_calls[0].source_ref_id);
    ASSERT_EQ(profile.graph_launch_activities.size(), 1u);
    EXPECT_EQ(profile.graph_launch_activities[0].execute_count, 1u);
    EXPECT_EQ(profile.graph_launch_activities[0].member_count, c.batch_members);
  }
}

}  // namespace
}  // namespace quillmoth
