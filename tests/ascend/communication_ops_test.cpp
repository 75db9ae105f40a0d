/*
 * Tests linking communication operations to tasks that share their device and connection id.
 * `match_communication_tasks` over a sealed `ConnectionTaskIndex` should count the overlapping
 * tasks and their streams, pick the stream with the longest total overlap, and take the linked
 * name and type from the first task that has each. The later tests load whole databases and check
 * the operation rows built: their order, device, stream and the filtering of intervals that read
 * as having no positive duration.
 */
#include "ascend/communication_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using ascend_sqlite_detail::CommunicationTaskLink;
using ascend_sqlite_detail::ConnectionTaskEntry;
using ascend_sqlite_detail::ConnectionTaskIndex;
using ascend_sqlite_detail::match_communication_tasks;
using testing::load_ascend;
using testing::symbol_text;

// One task keyed by device and connection, in the form `index_of` feeds to the index.
struct IndexedTask {
  std::uint32_t device;
  std::int64_t connection;
  ConnectionTaskEntry entry;
};

// Calls must come in this order: construct with the wanted connections, add every task, then seal
// before any match. The helper passes every connection its tasks use as the wanted set.
ConnectionTaskIndex index_of(const std::vector<IndexedTask>& tasks) {
  std::unordered_set<std::int64_t> wanted;
  for (const IndexedTask& task : tasks) wanted.insert(task.connection);
  ConnectionTaskIndex index(std::move(wanted));
  for (const IndexedTask& task : tasks) index.add(task.device, task.connection, task.entry);
  index.seal();
  return index;
}

TEST(MatchCommunicationTasks, ChoosesTheStreamOfLongestOverlap) {
  const SymbolId name{1};
  const SymbolId type{2};
  struct Case {
    const char* what;
    std::vector<IndexedTask> tasks;
    std::int64_t start;
    std::int64_t end;
    CommunicationTaskLink link;
  };
  // Entries read {stream, start, end, name, type}; links read {tasks, streams, stream, has_stream,
  // name, type}. In the first case, for 100..130, stream 5 overlaps 10+10 = 20 and stream 3
  // overlaps 25, so stream 3 wins. In the second, 20 ties 20 and the smaller stream 3 wins.
  const std::vector<Case> cases = {
      {"two tasks on stream 5 overlap 10 each, one on stream 3 overlaps 25",
       {{0, 7, {5, 100, 110, {}, {}}}, {0, 7, {5, 120, 130, {}, {}}}, {0, 7, {3, 100, 125, {}, {}}}},
       100, 130, {3, 2, 3, true, {}, {}}},
      {"a tie of 20 against 10 + 10 goes to the smaller stream",
       {{0, 7, {5, 100, 110, {}, {}}}, {0, 7, {5, 120, 130, {}, {}}}, {0, 7, {3, 100, 120, {}, {}}}},
       100, 130, {3, 2, 3, true, {}, {}}},
      {"a task touching at one instant counts with no overlap",
       {{0, 7, {9, 130, 140, {}, {}}}}, 100, 130, {1, 1, 9, true, {}, {}}},
      {"tasks of the connection on another device link nothing",
       {{1, 7, {5, 100, 130, name, type}}}, 100, 130, {}},
      {"tasks of another connection link nothing", {{0, 8, {5, 100, 130, name, type}}}, 100, 130, {}},
      {"the name and the type come from the first task that has each",
       {{0, 7, {5, 100, 110, {}, type}}, {0, 7, {5, 111, 120, name, SymbolId{3}}}}, 100, 130,
       {2, 1, 5, true, name, type}},
      {"first means task order, not start order",
       {{0, 7, {6, 120, 125, name, {}}}, {0, 7, {2, 100, 110, SymbolId{4}, {}}}}, 100, 130,
       {2, 2, 2, true, name, {}}},
      {"the operation's connection id is the full 64-bit value",
       {{0, 7 + (std::int64_t{1} << 32), {5, 100, 130, {}, {}}}}, 100, 130, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConnectionTaskIndex index = index_of(c.tasks);
    // Every case asks for device 0 and connection 7. Tasks under other keys show what the match
    // must leave out.
    const auto link = match_communication_tasks(index, 0, 7, c.start, c.end);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->linked_task_count, c.link.linked_task_count);
    EXPECT_EQ(link->linked_stream_count, c.link.linked_stream_count);
    EXPECT_EQ(link->has_stream, c.link.has_stream);
    EXPECT_EQ(link->stream_id, c.link.stream_id);
    EXPECT_EQ(link->linked_task_name, c.link.linked_task_name);
    EXPECT_EQ(link->linked_task_type, c.link.linked_task_type);
  }
}

TEST(MatchCommunicationTasks, WithoutConnectionIdNothingLinks) {
  // A connection id of -1 still gives a link, but with zero tasks and no stream, not an empty
  // optional.
  const ConnectionTaskIndex index = index_of({{0, -1, {5, 100, 130, SymbolId{1}, {}}}});
  const auto link = match_communication_tasks(index, 0, -1, 100, 130);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->linked_task_count, 0u);
  EXPECT_FALSE(link->has_stream);
}

// The kMin..kMax span is 2^64 - 1, which fits an unsigned 64-bit sum once. Adding two such
// overlaps for stream 5 overflows, and the whole match returns no value.
TEST(MatchCommunicationTasks, OverflowingOverlapSkipsTheOperation) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const ConnectionTaskIndex index =
      index_of({{0, 7, {5, kMin, kMax, {}, {}}}, {0, 7, {5, kMin, kMax, {}, {}}}, {0, 7, {3, kMin, kMax, {}, {}}}});
  // One whole-range overlap fits unsigned 64 bits; two on one stream do not.
  EXPECT_FALSE(match_communication_tasks(index, 0, 7, kMin, kMax).has_value());
  const auto single = match_communication_tasks(index_of({{0, 7, {5, kMin, kMax, {}, {}}}}), 0, 7, kMin, kMax);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->stream_id, 5);
}

// The binary search over a key's tasks finds exactly the overlapping tasks
// a scan of all of them finds, long tasks hiding behind short ones included.
TEST(MatchCommunicationTasks, SearchAgreesWithAFullScan) {
  std::vector<IndexedTask> tasks;
  std::uint64_t state = 99;
  // A fixed-seed linear congruential generator makes each run draw the same tasks and probes. It
  // keeps the high bits and reduces them modulo the bound.
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::int64_t>((state >> 33) % bound);
  };
  for (int i = 0; i < 400; ++i) {
    const std::int64_t start = next(1000);
    // Every 50th task lasts 600 ns, so long tasks sit among many short ones sharing a key.
    const std::int64_t length = i % 50 == 0 ? 600 : next(20);
    tasks.push_back({static_cast<std::uint32_t>(next(2)), next(3), {next(4), start, start + length, {}, {}}});
  }
  const ConnectionTaskIndex index = index_of(tasks);
  for (int probe = 0; probe < 300; ++probe) {
    const std::uint32_t device = static_cast<std::uint32_t>(next(2));
    const std::int64_t connection = next(3);
    const std::int64_t start = next(1100);
    const std::int64_t end = start + 1 + next(40);
    std::uint32_t expected_count = 0;
    std::set<std::int64_t> expected_streams;
    for (const IndexedTask& task : tasks) {
      if (task.device != device || task.connection != connection) continue;
      // The reference scan counts a task touching the probe at one end as overlapping, matching
      // the touching case above.
      if (task.entry.start_ns <= end && task.entry.end_ns >= start) {
        ++expected_count;
        expected_streams.insert(task.entry.stream_id);
      }
    }
    const auto link = match_communication_tasks(index, device, connection, start, end);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->linked_task_count, expected_count);
    EXPECT_EQ(link->linked_stream_count, expected_streams.size());
  }
}

TEST(CommunicationOpRows, OperationsLoadInDeviceAndTimeOrder) {
  const testing::TempDir dir;
  // Operations are expected in device order, then time order. A stream id of 0xFFFFFFFF marks an
  // operation with no linked stream.
  const NativeIr profile = load_ascend(testing::fixture_db(dir, "ascend_small"), 1);
  struct Expected {
    std::int64_t rowid;
    std::uint32_t device;
    std::uint32_t stream;
    std::uint32_t tasks;
    std::uint32_t streams;
    const char* op_type;
    const char* task_name;
    const char* task_type;
  };
  const Expected expected[] = {
      // no connection id: nothing links, though the connection-less task overlaps
      {5, 0, 0xFFFFFFFFu, 0, 0, "allreduce", "-", "-"},
      // 400 + 100 ns on stream 5 against 250 ns on stream 3; the stream 3 task comes first in task order
      {1, 0, 5, 3, 2, "allreduce", "Reduce_Inline", "Memcpy"},
      // touches the 500..900 task at 900; NULL opType
      {6, 0, 5, 1, 1, "-", "Notify_Wait", "Memcpy"},
      // connection 11 has tasks on device 0 only
      {4, 1, 0xFFFFFFFFu, 0, 0, "allreduce", "-", "-"},
  };
  ASSERT_EQ(profile.communication_ops.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].rowid);
    const CommunicationOpRow& op = profile.communication_ops[i];
    const TraceEventRow& event = profile.trace_events.at(op.trace_event_id);
    EXPECT_EQ(event.source_row_id, expected[i].rowid);
    EXPECT_EQ(event.source_ref_id, op.source_ref_id);
    EXPECT_EQ(event.device_id, expected[i].device);
    EXPECT_EQ(event.stream_id, expected[i].stream);
    EXPECT_EQ(event.raw_name, op.op_name);
    // In this fixture each operation's `opId` equals its rowid.
    EXPECT_EQ(op.op_id, expected[i].rowid);
    EXPECT_EQ(op.linked_task_count, expected[i].tasks);
    EXPECT_EQ(op.linked_stream_count, expected[i].streams);
    EXPECT_EQ(symbol_text(profile, op.op_name), "hcom_allReduce_");
    EXPECT_EQ(symbol_text(profile, op.op_type), expected[i].op_type);
    EXPECT_EQ(symbol_text(profile, op.linked_task_name), expected[i].task_name);
    EXPECT_EQ(symbol_text(profile, op.linked_task_type), expected[i].task_type);
  }
  // The operation without a connection id stores -1.
  EXPECT_EQ(profile.communication_ops[0].connection_id, -1);
}

// The PyTorch NPU profiler's COMMUNICATION_OP has no deviceId: operations
// take the device of their connection's tasks; one whose connection has no
// task stays on device 0 with no stream, and so comes first.
TEST(CommunicationOpRows, WithoutDeviceIdTheTasksGiveTheDevice) {
  const testing::TempDir dir;
  const NativeIr profile = load_ascend(testing::fixture_db(dir, "ascend_pytorch_layout"), 1);
  ASSERT_EQ(profile.communication_ops.size(), 2u);
  const TraceEventRow& linked = profile.trace_events.at(profile.communication_ops[1].trace_event_id);
  EXPECT_EQ(linked.device_id, 1u);
  EXPECT_EQ(linked.stream_id, 4u);
  EXPECT_EQ(profile.communication_ops[1].linked_task_count, 2u);
  EXPECT_EQ(symbol_text(profile, profile.communication_ops[1].linked_task_name), "Notify_Wait");
  const TraceEventRow& unlinked = profile.trace_events.at(profile.communication_ops[0].trace_event_id);
  EXPECT_EQ(unlinked.device_id, 0u);
  EXPECT_EQ(unlinked.stream_id, 0xFFFFFFFFu);
  // The pytorch layout fixture yields exactly two stream rows.
  EXPECT_EQ(profile.streams.size(), 2u);
}

TEST(CommunicationOpRows, WithoutOpTypeEveryTypeIsInvalid) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  // The table has no opType column, so neither operation gets a valid type.
  testing::create_db_from_sql(path,
                              "CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId, deviceId);"
                              "INSERT INTO COMMUNICATION_OP VALUES (1, 1, 3, 5, 1, 0), (2, 4, 8, 5, 2, 0);");
  const NativeIr profile = load_ascend(path);
  ASSERT_EQ(profile.communication_ops.size(), 2u);
  for (const CommunicationOpRow& op : profile.communication_ops) EXPECT_FALSE(op.op_type.valid());
}

// Operations of one device starting together: the shorter first, then the
// smaller connection id, then the rowid; without a deviceId column the
// grouping by device keeps that order.
TEST(CommunicationOpRows, EqualStartsFollowEndConnectionThenRowid) {
  // Rows are (rowid, opName, start, end, connection, opId). All start at 10. Row 2 ends first at
  // 20; rows 3 and 4 end at 30 with connection 5 and go by rowid; row 1 has connection 9 and comes
  // last, giving 2, 3, 4, 1.
  const char* const rows = "(1, 1, 10, 30, 9, 1), (2, 1, 10, 20, 9, 2), (3, 1, 10, 30, 5, 3), (4, 1, 10, 30, 5, 4);";
  struct Case {
    const char* what;
    std::string sql;
  };
  const Case cases[] = {
      {"with deviceId", std::string("CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId, "
                                    "deviceId); INSERT INTO COMMUNICATION_OP (rowid, opName, startNs, endNs, "
                                    "connectionId, opId) VALUES ") + rows +
                            "UPDATE COMMUNICATION_OP SET deviceId = 0;"},
      {"without deviceId", std::string("CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId); "
                                       "INSERT INTO COMMUNICATION_OP (rowid, opName, startNs, endNs, connectionId, "
                                       "opId) VALUES ") + rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    const std::string path = dir.file("profile.db");
    testing::create_db_from_sql(path, c.sql);
    std::vector<std::int64_t> op_ids;
    for (const CommunicationOpRow& op : load_ascend(path).communication_ops) op_ids.push_back(op.op_id);
    EXPECT_EQ(op_ids, (std::vector<std::int64_t>{2, 3, 4, 1}));
  }
}

// The filter compares stored values: real or text times can pass it and
// still read as integers without a positive duration.
TEST(CommunicationOpRows, IntervalsWithoutPositiveDurationAsReadAreLeftOut) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  // 1.2..1.7 passes a stored-value comparison but reads as 1..1. Text '5' sorts after '10', so
  // that row passes too, yet reads as 10..5. Only the 3..9 row stays.
  testing::create_db_from_sql(path,
                              "CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId);"
                              "INSERT INTO COMMUNICATION_OP VALUES (1, 1.2, 1.7, 5, 1), (1, '10', '5', 5, 2),"
                              " (1, 3, 9, 5, 3);");
  const NativeIr profile = load_ascend(path);
  ASSERT_EQ(profile.communication_ops.size(), 1u);
  EXPECT_EQ(profile.communication_ops[0].op_id, 3);
}

}  // namespace
}  // namespace quillmoth
