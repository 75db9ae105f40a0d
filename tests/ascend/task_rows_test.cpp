/*
 * Tests how the TASK table is split into rowid ranges and how task rows are built from it.
 * `split_task_rowids` chains `read_rowid_span` and `split_rowid_span` to give the ranges a load
 * with a given worker count reads. `count_task_rows_by_stream` reads one range, so the tests can
 * check that the ranges cover each rowid exactly once. Other tests load the ascend_small fixture
 * or inline tables through `load_ascend`. They check task and stream order, field mapping from
 * TASK and the info tables, which task times are accepted, and that any thread count prints the
 * same profile.
 */
#include "ascend/task_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using ascend_sqlite_detail::ReadOnlyDatabase;
using ascend_sqlite_detail::RowidRange;
using testing::load_ascend;
using testing::symbol_text;

// The columns have no declared types, so SQLite keeps each value as written. Later tests rely on
// this to store a real such as 30.2 or the text '35'.
constexpr const char* kTaskTable =
    "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);";

// Rows with the given rowids, each its own task.
std::string tasks_with_rowids(const std::vector<std::int64_t>& rowids) {
  // Each row is inserted with an explicit rowid, so a case controls gaps and extreme values. All
  // other columns are equal.
  std::string sql = kTaskTable;
  for (const std::int64_t rowid : rowids) {
    sql += "INSERT INTO TASK (rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, "
           "taskType) VALUES (" + std::to_string(rowid) + ", 1, 2, 0, 1, 1, 1, 1, 1);";
  }
  return sql;
}

// An empty table has no span, so this returns no ranges instead of splitting nothing.
std::vector<RowidRange> split_task_rowids(const ReadOnlyDatabase& db, std::uint64_t workers) {
  const auto span = ascend_sqlite_detail::read_rowid_span(db, "TASK", "failed to inspect TASK rowid ranges: ");
  return span ? ascend_sqlite_detail::split_rowid_span(*span, workers) : std::vector<RowidRange>{};
}

// Each case gives rowids and a worker count. It checks the number of ranges, that the ranges tile
// the span from the smallest to the largest rowid, and that reading them counts each row once.
TEST(SplitRowidRanges, RangesCoverEveryRowidOnceWithoutOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::int64_t> rowids;
    std::uint64_t workers;
    std::size_t ranges;
  };
  // Ranges never outnumber rows, and there are at most four per worker. Worker count 0 counts as
  // one worker, so 6 rows give 4 ranges. 20 sparse rows with 2 workers give 8. The full signed
  // range from INT64_MIN to INT64_MAX must split without the span width overflowing.
  const std::vector<Case> cases = {
      {"empty table", {}, 4, 0},
      {"one row", {7}, 8, 1},
      {"fewer rows than ranges", {1, 2, 3}, 4, 3},
      {"workers 0 counts as 1", {1, 2, 3, 4, 5, 6}, 0, 4},
      {"sparse rowids", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006,
                         1000007, 1000008, 1000009, 1000010}, 2, 8},
      {"the whole signed range", {kMin, -1, 0, 1, kMax}, 8, 5},
      {"near the top", {kMax - 3, kMax - 2, kMax - 1, kMax}, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    const std::string path = dir.file("profile.db");
    testing::create_db_from_sql(path, tasks_with_rowids(c.rowids));
    const ReadOnlyDatabase db(path);
    const std::vector<RowidRange> ranges = split_task_rowids(db, c.workers);
    ASSERT_EQ(ranges.size(), c.ranges);
    if (ranges.empty()) continue;
    // The first range starts at the smallest rowid and the last ends at the largest.
    EXPECT_EQ(ranges.front().first_rowid, *std::min_element(c.rowids.begin(), c.rowids.end()));
    EXPECT_EQ(ranges.back().last_rowid, *std::max_element(c.rowids.begin(), c.rowids.end()));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // Each range is non-empty and starts one past the previous range's end, so no rowid falls in
      // a gap or in two ranges.
      EXPECT_LE(ranges[i].first_rowid, ranges[i].last_rowid);
      if (i > 0) {
        EXPECT_EQ(ranges[i].first_rowid - 1, ranges[i - 1].last_rowid);
      }
    }
    // Counting rows range by range must give the row count exactly. A row read twice or missed
    // changes the sum.
    std::size_t read = 0;
    for (const RowidRange& range : ranges) {
      for (const auto& count : ascend_sqlite_detail::count_task_rows_by_stream(db, range)) read += count.rows;
    }
    EXPECT_EQ(read, c.rowids.size());
    // The loader reads each rowid once whatever the thread count.
    EXPECT_EQ(load_ascend(path, 16).tasks.size(), c.rowids.size());
  }
}

// 100 rows are enough for the full four ranges per worker: 8 workers give 32 ranges and 3 give 12.
TEST(SplitRowidRanges, AtMostFourRangesPerWorker) {
  std::vector<std::int64_t> rowids(100);
  for (std::size_t i = 0; i < rowids.size(); ++i) rowids[i] = static_cast<std::int64_t>(i + 1);
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, tasks_with_rowids(rowids));
  const ReadOnlyDatabase db(path);
  EXPECT_EQ(split_task_rowids(db, 8).size(), 32u);
  EXPECT_EQ(split_task_rowids(db, 3).size(), 12u);
}

// Task order is device, stream, start time and then rowid. The expected list maps each task to its
// source rowid.
TEST(AscendTaskRows, TasksComeInStreamAndTimeOrderWithTheirStreams) {
  const testing::TempDir dir;
  const NativeIr profile = load_ascend(testing::fixture_db(dir, "ascend_small"), 1);
  std::vector<std::int64_t> rowids;
  for (const TaskRow& task : profile.tasks) rowids.push_back(profile.trace_events.at(task.trace_event_id).source_row_id);
  // device 0: stream 0, stream 2 (the tie of rowids 1 and 1000002 broken by rowid), 3, 5, 2^32 + 2; device 1
  const std::vector<std::int64_t> expected = {1000003, 1, 1000002, 2, 1000001, 4, 5, 1000004, 1000005, 3};
  EXPECT_EQ(rowids, expected);

  struct Stream {
    std::uint32_t device;
    std::int64_t stream;
    bool operator==(const Stream&) const = default;
  };
  std::vector<Stream> streams;
  for (const StreamRow& row : profile.streams) {
    streams.push_back({row.device_id, row.stream_id});
    // Every stream row in this fixture points at the same source, ref 5.
    EXPECT_EQ(row.source_ref_id, SourceRefId{5});
  }
  // Stream 2^32 + 2 shares the StreamRow of stream 2 on the same device.
  const std::vector<Stream> expected_streams = {{0, 0}, {0, 2}, {0, 3}, {0, 5}, {1, 2}};
  EXPECT_EQ(streams, expected_streams);
  // Task 7 is rowid 1000004. Its stream 2^32 + 2 appears as stream 2, the low 32 bits.
  EXPECT_EQ(profile.trace_events.at(profile.tasks[7].trace_event_id).stream_id, 2u);
}

TEST(AscendTaskRows, FieldsFollowTheirColumnsAndInfoTables) {
  const testing::TempDir dir;
  const NativeIr profile = load_ascend(testing::fixture_db(dir, "ascend_small"), 1);
  ASSERT_EQ(profile.tasks.size(), 10u);
  // Finds a task by its trace event's source rowid with a linear search. It throws if none exists,
  // so a dropped row fails the case instead of reading a wrong task.
  const auto task_of_rowid = [&](std::int64_t rowid) -> const TaskRow& {
    for (const TaskRow& task : profile.tasks) {
      if (profile.trace_events.at(task.trace_event_id).source_row_id == rowid) return task;
    }
    throw std::logic_error("no task of rowid " + std::to_string(rowid));
  };
  struct Case {
    std::int64_t rowid;
    std::int64_t model_id;
    std::int64_t context_id;
    const char* task_type;
    const char* op_name;
    const char* op_type;
    const char* compute_task_type;
    const char* comm_name;
    const char* comm_task_type;
  };
  // The columns are rowid, model id, context id, task type, operator name, operator type, compute
  // task type, communication name and communication task type. "-" means the symbol is absent.
  const Case cases[] = {
      // modelId 4294967295 is absent; the first COMPUTE_TASK_INFO row of global task 1 wins
      {1, -1, 0, "KERNEL_AICORE", "aclnnMatmul", "MatMulV2", "AI_CORE", "-", "-"},
      // NULL opType
      {2, 7, 0, "KERNEL_AICORE", "aclnnMatmul", "-", "AI_CORE", "-", "-"},
      // NULL modelId; an operator name missing from STRING_IDS
      {3, -1, 0, "KERNEL_AICORE", "999", "MatMulV2", "AI_CORE", "-", "-"},
      // negative modelId; the smallest name and task type ids of global task 100
      {4, -1, 0, "COMMUNICATION", "-", "-", "-", "Notify_Wait", "Memcpy"},
      // NULL taskType and contextId
      {5, 3, -1, "-1", "-", "-", "-", "-", "Memcpy"},
      {1000001, 0, 0, "COMMUNICATION", "-", "-", "-", "Reduce_Inline", "-"},
      // a task type absent from STRING_IDS; no global task id
      {1000003, 0, 0, "99", "-", "-", "-", "-", "-"},
      // a STRING_IDS id given twice: the first row wins
      {1000005, 0, 0, "seven-first", "-", "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rowid);
    const TaskRow& task = task_of_rowid(c.rowid);
    EXPECT_EQ(task.model_id, c.model_id);
    EXPECT_EQ(task.context_id, c.context_id);
    EXPECT_EQ(symbol_text(profile, task.task_type), c.task_type);
    // A task's trace event is named by the same symbol as its task type.
    EXPECT_EQ(profile.trace_events.at(task.trace_event_id).raw_name, task.task_type);
    EXPECT_EQ(symbol_text(profile, task.op_name), c.op_name);
    EXPECT_EQ(symbol_text(profile, task.op_type), c.op_type);
    EXPECT_EQ(symbol_text(profile, task.compute_task_type), c.compute_task_type);
    EXPECT_EQ(symbol_text(profile, task.comm_name), c.comm_name);
    EXPECT_EQ(symbol_text(profile, task.comm_task_type), c.comm_task_type);
  }
  // Rowid 1000003 reads device, stream and task id 0, but global task id and connection -1.
  const TaskRow& negative = task_of_rowid(1000003);
  const TraceEventRow& event = profile.trace_events.at(negative.trace_event_id);
  EXPECT_EQ(event.device_id, 0u);
  EXPECT_EQ(event.stream_id, 0u);
  EXPECT_EQ(negative.task_id, 0);
  EXPECT_EQ(negative.global_task_id, -1);
  EXPECT_EQ(negative.connection_id, -1);
}

// TASK here has no modelId or contextId column, so every task gets -1 for both. The load uses two
// threads.
TEST(AscendTaskRows, MissingOptionalColumnsGiveAbsentIds) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, std::string(kTaskTable) +
                                        "INSERT INTO TASK VALUES (1, 3, 1, 1, 1, 1, 1, 1);"
                                        "INSERT INTO TASK VALUES (5, 9, 1, 1, 2, 2, 2, 1);");
  const NativeIr profile = load_ascend(path, 2);
  ASSERT_EQ(profile.tasks.size(), 2u);
  for (const TaskRow& task : profile.tasks) {
    EXPECT_EQ(task.model_id, -1);
    EXPECT_EQ(task.context_id, -1);
  }
}

// A task must have both times and must not end before it starts; one that
// fails would invent a time at 0 or a negative duration. Zero-length tasks stay.
TEST(AscendTaskRows, OnlyTasksWithBothTimesAndNoNegativeDurationLoad) {
  // The inline comments give each row's reason. Rows 6 and 7 show that the comparison uses integer
  // values: 30.2 and 30.9 become 30 and 30, and the text '35' becomes 35, which is below 40.
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, std::string(kTaskTable) +
                                        "INSERT INTO TASK (rowid, startNs, endNs, deviceId, streamId, taskId, "
                                        "globalTaskId, connectionId, taskType) VALUES"
                                        " (1, NULL, 9, 0, 1, 1, 1, 1, 1),"     // no start
                                        " (2, 5, NULL, 0, 1, 2, 2, 1, 1),"     // no end
                                        " (3, 9, 5, 0, 1, 3, 3, 1, 1),"        // ends before it starts
                                        " (4, 7, 7, 0, 1, 4, 4, 1, 1),"        // zero length: kept
                                        " (5, 10, 20, 0, 1, 5, 5, 1, 1),"      // kept
                                        " (6, 30.2, 30.9, 0, 1, 6, 6, 1, 1),"  // 30..30 as integers: kept
                                        " (7, 40, '35', 0, 1, 7, 7, 1, 1),"    // text passes the query, 35 < 40
                                        " (8, NULL, NULL, 0, 1, 8, 8, 1, 1);");
  // The filter must give the same rows whether one thread or several read the ranges.
  for (const std::uint64_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    const NativeIr profile = load_ascend(path, threads);
    std::vector<std::int64_t> rowids;
    for (const TraceEventRow& event : profile.trace_events) {
      rowids.push_back(event.source_row_id);
      EXPECT_LE(event.start_ns, event.end_ns);
    }
    // Only rowids 4, 5 and 6 remain, in start order: 7, then 10, then 30.
    EXPECT_EQ(rowids, (std::vector<std::int64_t>{4, 5, 6}));
  }
}

// A table with no rows yields no tasks, streams or events, with one thread or four.
TEST(AscendTaskRows, EmptyTaskTableLoadsNothing) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, kTaskTable);
  for (const std::uint64_t threads : {1u, 4u}) {
    const NativeIr profile = load_ascend(path, threads);
    EXPECT_TRUE(profile.tasks.empty());
    EXPECT_TRUE(profile.streams.empty());
    EXPECT_TRUE(profile.trace_events.empty());
  }
}

// Rows stored out of time order, interleaved over streams and devices, in
// ranges of different density: every read path gives the same order.
TEST(AscendTaskRows, OrderDoesNotDependOnHowTheTableIsRead) {
  // Builds 600 pseudo-random rows from a fixed seed, so every run sees the same table.
  std::string sql = kTaskTable;
  std::uint64_t state = 12345;
  // A linear congruential step; the high bits of the state, reduced modulo the bound, give each
  // value.
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 600; ++i) {
    // Rowids 1 to 300 are dense, and the rest jump by 37 from 100000. Ranges over them therefore
    // hold very different row counts.
    const std::int64_t rowid = i < 300 ? i + 1 : 100000 + i * 37;
    // Starts lie in 0..49 and ends are 0 to 4 later, so many tasks tie on time and must be ordered
    // by the later keys.
    const std::uint64_t start = next(50);
    sql += "INSERT INTO TASK (rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, "
           "taskType) VALUES (" +
           std::to_string(rowid) + ", " + std::to_string(start) + ", " + std::to_string(start + next(5)) + ", " +
           std::to_string(next(2)) + ", " + std::to_string(next(4)) + ", " + std::to_string(next(3)) + ", " +
           std::to_string(next(3)) + ", " + std::to_string(next(5)) + ", " + std::to_string(next(3)) + ");";
  }
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, sql);
  const NativeIr sequential = load_ascend(path, 1);
  ASSERT_EQ(sequential.tasks.size(), 600u);
  // Adjacent tasks must strictly increase on this full key. The rowid is unique, so no two rows
  // compare equal.
  for (std::size_t i = 1; i < sequential.trace_events.size(); ++i) {
    const TraceEventRow& a = sequential.trace_events[i - 1];
    const TraceEventRow& b = sequential.trace_events[i];
    const TaskRow& ta = sequential.tasks[i - 1];
    const TaskRow& tb = sequential.tasks[i];
    EXPECT_LT(
        std::tie(a.device_id, a.stream_id, a.start_ns, a.end_ns, ta.global_task_id, ta.task_id, a.source_row_id),
        std::tie(b.device_id, b.stream_id, b.start_ns, b.end_ns, tb.global_task_id, tb.task_id, b.source_row_id));
  }
  const std::string expected = testing::describe_profile(sequential);
  // Three different thread counts must print the same profile as one thread.
  for (const std::uint64_t threads : {2u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(testing::describe_profile(load_ascend(path, threads)), expected);
  }
}

// Each stream stored in time order within the first and within the second
// half of the table, the second half earlier than the first, with tasks
// equal in every key but the rowid and rows the filter drops: a range read
// in order can still belong after a later range.
TEST(AscendTaskRows, RangesInOrderButOutOfOrderWithEachOtherAreMerged) {
  std::string sql =
      "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);";
  for (int i = 0; i < 400; ++i) {
    // The first 200 rows get starts from 100000 upward and the last 200 start from 0. So ranges
    // read later in the table hold earlier tasks.
    const int half = i < 200 ? 1 : 0;
    // Every 8 rows within a half share a start, and the start grows by 10 for each group. For
    // example, row i = 17 starts at 100000 + 17 / 8 * 10 = 100020.
    const int start = half * 100000 + (i % 200) / 8 * 10;
    // Every 13th row has a NULL end and every 29th ends one before its start. Both kinds are
    // dropped.
    const std::string end = i % 13 == 0 ? "NULL" : std::to_string(start + (i % 29 == 0 ? -1 : 4));
    // Device alternates with i, streams 3 and 5 alternate by pairs, and task id, global task id
    // and connection are the same for every row. Most ties are therefore broken only by rowid.
    sql += "INSERT INTO TASK VALUES (" + std::to_string(start) + ", " + end + ", " + std::to_string(i % 2) + ", " +
           std::to_string(i / 2 % 2 == 0 ? 3 : 5) + ", 1, 7, -1, " + std::to_string(i % 3) + ");";
  }
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, sql);
  const NativeIr sequential = load_ascend(path, 1);
  // 400 rows less 31 multiples of 13 and 14 multiples of 29 in 0..399. Rows 0 and 377 are
  // multiples of both, so 43 rows are dropped and 357 remain.
  ASSERT_EQ(sequential.tasks.size(), 357u);
  std::uint32_t next_symbol = 0;
  for (std::size_t i = 0; i < sequential.tasks.size(); ++i) {
    const TraceEventRow& b = sequential.trace_events[i];
    const TaskRow& tb = sequential.tasks[i];
    // Trace event ids follow the task order, one event per task.
    EXPECT_EQ(tb.trace_event_id.value, i);
    EXPECT_EQ(b.raw_name, tb.task_type);
    // Task types are numbered as the ordered tasks first name them.
    EXPECT_LE(tb.task_type.value, next_symbol);
    // Moves the expected next id on when a task type appears for the first time. Symbols must
    // therefore be assigned after the merged order is known, not in the order the ranges were
    // read.
    if (tb.task_type.value == next_symbol) ++next_symbol;
    if (i == 0) continue;
    const TraceEventRow& a = sequential.trace_events[i - 1];
    const TaskRow& ta = sequential.tasks[i - 1];
    EXPECT_LT(
        std::tie(a.device_id, a.stream_id, a.start_ns, a.end_ns, ta.global_task_id, ta.task_id, a.source_row_id),
        std::tie(b.device_id, b.stream_id, b.start_ns, b.end_ns, tb.global_task_id, tb.task_id, b.source_row_id));
  }
  const std::string expected = testing::describe_profile(sequential);
  // Merging ranges that are each in order but overlap in time must give the same profile for every
  // thread count.
  for (const std::uint64_t threads : {2u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(testing::describe_profile(load_ascend(path, threads)), expected);
  }
}

}  // namespace
}  // namespace quillmoth
