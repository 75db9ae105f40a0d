/*
 * Checks build_aclgraph_launch_occurrences, which turns each MODEL_EXECUTE task of a built profile
 * into one launch occurrence row. Each test fills a GraphProfileBuilder with tasks and may add
 * host execute calls and a captured-graph lookup, then reads back the rows stored in
 * profile.graph_launch_occurrences. A row links its launch to four things: the Notify Wait that
 * follows it on the same stream and connection, a NOTIFY_RECORD paired by end time, the host call
 * with its connection id whose end is nearest, and, once capture records are given, a captured
 * graph instance. Several tests also check that ties resolve the same way whatever order the tasks
 * were stored in.
 */
#include "ascend/launch_occurrences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aclgraph_test_support.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::GraphProfileBuilder;
using testing::TaskSpec;

// Stream of every MODEL_EXECUTE and Notify Wait made by add_occurrence_launch; its records go on
// kCaptureStream unless a test passes another stream.
constexpr std::uint32_t kLaunchStream = 2;
constexpr std::uint32_t kCaptureStream = 10;

// Task ids created for one launch, so a test can compare them with the ids a row points at.
struct LaunchTasks {
  TaskId execute;
  TaskId wait;
  TaskId record;
};

// A launch at `start` on connection `connection`: MODEL_EXECUTE for 1 us,
// a wait from 1.5 us to 9.6 us, and a record on the capture stream ending
// `record_lead` before the wait ends.
LaunchTasks add_occurrence_launch(GraphProfileBuilder& b, std::int64_t start, std::int64_t connection,
                       std::int64_t record_lead = 100, std::int64_t record_model = 1,
                       std::uint32_t record_stream = kCaptureStream) {
  LaunchTasks tasks;
  tasks.execute = b.task({.stream = kLaunchStream, .start = start, .end = start + 1000, .type = "MODEL_EXECUTE",
                          .connection = connection, .model = 1});
  tasks.wait = b.task({.stream = kLaunchStream, .start = start + 1500, .end = start + 9600, .type = "Notify Wait",
                       .connection = connection, .model = 1});
  // The record ends at start + 9600 - record_lead, so the wait end minus the record end, reported
  // as notify_gap_ns, equals record_lead. Its connection is offset by 1000, which keeps
  // record_connection_id distinct from the launch's correlation_id.
  tasks.record = b.task({.stream = record_stream, .start = start + 9000 - record_lead,
                         .end = start + 9600 - record_lead, .type = "NOTIFY_RECORD", .connection = connection + 1000,
                         .model = record_model});
  return tasks;
}

// Host API source handed to the builder; rows echo it in host_api_source_ref_id.
const SourceRefId kHostApi{42};

// Empty calls and an empty capture lookup are the defaults, so most tests exercise only task
// pairing.
std::vector<GraphLaunchOccurrenceRow> build_occurrences(GraphProfileBuilder& b, const std::vector<GraphExecuteCall>& calls = {},
                                            const CapturedGraphLookup& captured = {}) {
  AclGraphCannApiMetadata metadata;
  metadata.execute_calls = calls;
  build_aclgraph_launch_occurrences(b.profile, b.streams, captured, metadata, kHostApi);
  return b.profile.graph_launch_occurrences.rows();
}

TEST(GraphLaunchOccurrences, EachModelExecuteBecomesALaunchWithItsEvidence) {
  GraphProfileBuilder b;
  // A kernel on the capture stream is not a launch; only the two MODEL_EXECUTE tasks below yield
  // rows.
  b.task({.stream = kCaptureStream, .start = 1002000, .end = 1005000, .type = "KERNEL_AICORE", .model = 1});
  const LaunchTasks first = add_occurrence_launch(b, 1000000, 100);
  const LaunchTasks second = add_occurrence_launch(b, 2000000, 101);
  const std::vector<GraphLaunchOccurrenceRow> rows =
      build_occurrences(b, {{6, 999200, 999800, 100, 7}, {7, 1999200, 1999800, 101, 7}});
  ASSERT_EQ(rows.size(), 2u);
  const GraphLaunchOccurrenceRow& row = rows[0];
  EXPECT_EQ(row.source_ref_id, b.task_source);
  EXPECT_EQ(row.host_api_source_ref_id, kHostApi);
  EXPECT_EQ(row.host_api_source_row_id, 6);
  EXPECT_EQ(row.correlation_id, 100);
  EXPECT_EQ(row.record_connection_id, 1100);
  EXPECT_EQ(row.model_id, 1);
  EXPECT_EQ(row.launch_stream_id, b.stream(0, kLaunchStream));
  EXPECT_EQ(row.capture_stream_id, b.stream(0, kCaptureStream));
  EXPECT_FALSE(row.captured_graph_instance_id.valid());  // no capture records: none to identify
  EXPECT_EQ(row.model_execute_task_id, first.execute);
  EXPECT_EQ(row.notify_wait_task_id, first.wait);
  EXPECT_EQ(row.notify_record_task_id, first.record);
  EXPECT_EQ(row.start_ns, 1000000);
  // The occurrence ends at the wait's end, 1000000 + 9600, not at the record's end.
  EXPECT_EQ(row.end_ns, 1009600);
  // Wait end 1009600 minus record end 1009500.
  EXPECT_EQ(row.notify_gap_ns, 100);
  EXPECT_EQ(row.host_match_policy, HostMatchPolicy::notify_completion_adjacent);
  EXPECT_EQ(row.identity_association, IdentityAssociation::none);
  EXPECT_EQ(rows[1].host_api_source_row_id, 7);
  EXPECT_EQ(rows[1].notify_record_task_id, second.record);

  GraphProfileBuilder only_notifies;
  // With no MODEL_EXECUTE task there is nothing to anchor a row, so a profile of waits alone
  // yields none.
  only_notifies.task({.stream = kLaunchStream, .start = 10, .end = 20, .type = "NOTIFY_WAIT"});
  EXPECT_TRUE(build_occurrences(only_notifies).empty());
}

TEST(GraphLaunchOccurrences, HostCallsMatchByConnectionIdAndNearestEnd) {
  GraphProfileBuilder b;
  // Launches at 1000, 2000 (connection 5), 3000 (none) and 4000 (connection 0).
  const std::int64_t connections[] = {5, 5, -1, 0};
  for (std::int64_t k = 0; k < 4; ++k) {
    b.task({.stream = kLaunchStream, .start = 1000 * (k + 1), .end = 1000 * (k + 1) + 10, .type = "MODEL_EXECUTE",
            .connection = connections[k]});
  }
  // Distance runs from a call's end to the launch start. For the launch at 1000, calls 1 and 2 end
  // 100 ns either side and call 1 wins the tie. For the launch at 2000, call 2 is 900 ns away and
  // call 1 is 1100 ns away.
  const std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b, {
                                                                  {1, 100, 900, 5, 0},    // ends 100 before the first
                                                                  {2, 100, 1100, 5, 0},   // 100 after: a tie, later
                                                                  {3, 100, 2900, -1, 0},  // a NULL connection id
                                                                  {4, 100, 3990, 0, 0},
                                                              });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].host_api_source_row_id, 1);
  EXPECT_EQ(rows[1].host_api_source_row_id, 2);  // one call may serve several launches; this one is nearer
  EXPECT_EQ(rows[2].host_api_source_row_id, -1);  // negative ids match nothing
  EXPECT_EQ(rows[3].host_api_source_row_id, 4);   // a real connection id 0 does match
}

TEST(GraphLaunchOccurrences, AWaitFollowsItsLaunchOnTheSameStreamAndConnection) {
  GraphProfileBuilder b;
  const TaskId execute = b.task({.stream = kLaunchStream, .start = 1000, .end = 2000, .type = "MODEL_EXECUTE",
                                 .connection = 5});
  // This launch starts inside the first one and ends at 1900, so it could also take the wait at
  // 2000. Rows are built in start order, which lets the first launch claim that wait.
  const TaskId later_execute = b.task({.stream = kLaunchStream, .start = 1100, .end = 1900, .type = "MODEL_EXECUTE",
                                       .connection = 5});
  b.task({.stream = kLaunchStream, .start = 1500, .end = 3000, .type = "NOTIFY_WAIT", .connection = 5});  // too early
  b.task({.stream = 3, .start = 2100, .end = 3000, .type = "NOTIFY_WAIT", .connection = 5});  // another stream
  b.task({.stream = kLaunchStream, .start = 2100, .end = 3000, .type = "NOTIFY_WAIT", .connection = 6});
  const TaskId wait = b.task({.stream = kLaunchStream, .start = 2000, .end = 3000, .type = "NOTIFY_WAIT",
                              .connection = 5});
  const TaskId next_wait = b.task({.stream = kLaunchStream, .start = 2500, .end = 3000, .type = "NOTIFY_WAIT",
                                   .connection = 5});
  const std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model_execute_task_id, execute);
  EXPECT_EQ(rows[0].notify_wait_task_id, wait);  // starts exactly when the launch ends
  EXPECT_EQ(rows[1].model_execute_task_id, later_execute);
  EXPECT_EQ(rows[1].notify_wait_task_id, next_wait);  // the first is taken
  EXPECT_FALSE(rows[0].notify_record_task_id.valid());
  // With no record, the gap is -1 and the occurrence ends at its wait's end.
  EXPECT_EQ(rows[0].notify_gap_ns, -1);
  EXPECT_EQ(rows[0].end_ns, 3000);
  // No record was paired, so the policy is unmatched.
  EXPECT_EQ(rows[0].host_match_policy, HostMatchPolicy::unmatched);
}

TEST(GraphLaunchOccurrences, ALaunchEndingBeforeItStartsTakesTheWaitNearestItsStart) {
  // Waits may then start before the launch does: the nearest on either side wins.
  struct Case {
    const char* name;
    std::int64_t early_wait_start;
    bool early_wins;
  };
  const std::vector<Case> cases = {{"the one after is nearer", 4000, false},
                                   {"the one before is nearer", 4800, true},
                                   {"equally near: the earlier", 4500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphProfileBuilder b;
    // The end, 1000, lies before the start, 5000. Waits starting before 1000 are excluded, and
    // distance is then taken from the start.
    b.task({.stream = kLaunchStream, .start = 5000, .end = 1000, .type = "MODEL_EXECUTE", .connection = 5});
    b.task({.stream = kLaunchStream, .start = 900, .end = 950, .type = "NOTIFY_WAIT", .connection = 5});  // before its end
    // Distances from 5000: a start of 4000 is 1000 away against 500 for the late wait; 4800 is 200
    // away; 4500 ties at 500 and the earlier wait wins.
    const TaskId early = b.task({.stream = kLaunchStream, .start = c.early_wait_start, .end = 6000,
                                 .type = "NOTIFY_WAIT", .connection = 5});
    const TaskId late = b.task({.stream = kLaunchStream, .start = 5500, .end = 6000, .type = "NOTIFY_WAIT",
                                .connection = 5});
    const std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].notify_wait_task_id, c.early_wins ? early : late);
  }
}

TEST(GraphLaunchOccurrences, RecordsPairAdjacentFirstThenInOrderPerDevice) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> record_leads;  // one record per launch, ending this long before its wait
    std::vector<HostMatchPolicy> policies;
  };
  // Adjacent pairing accepts a record ending up to 10000 ns before its wait's end. A lead of 10001
  // misses that, and the record is then paired by order as the only wait and record left. A record
  // ending 1 ns after its wait still counts as adjacent, while a lead of 20000 falls to ordered
  // pairing.
  const std::vector<Case> cases = {
      {"within 10 us",
       {10000, 0},
       {HostMatchPolicy::notify_completion_adjacent, HostMatchPolicy::notify_completion_adjacent}},
      {"10001 ns falls back to order",
       {10001, 0},
       {HostMatchPolicy::notify_ordered_fallback, HostMatchPolicy::notify_completion_adjacent}},
      // a gap of -1 with a record task: readers test the record task, not the gap
      {"a record ending 1 ns after its wait",
       {-1, 20000},
       {HostMatchPolicy::notify_completion_adjacent, HostMatchPolicy::notify_ordered_fallback}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphProfileBuilder b;
    std::vector<LaunchTasks> launches;
    for (std::size_t k = 0; k < c.record_leads.size(); ++k) {
      // Launches 1 ms apart on connections 100, 101, so no record is near another launch's wait.
      launches.push_back(add_occurrence_launch(b, 1000000 * static_cast<std::int64_t>(k + 1), 100 + static_cast<std::int64_t>(k),
                                    c.record_leads[k]));
    }
    const std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b);
    ASSERT_EQ(rows.size(), launches.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].notify_record_task_id, launches[k].record) << k;
      EXPECT_EQ(rows[k].host_match_policy, c.policies[k]) << k;
      // The gap equals the lead for ordered pairs as well as adjacent ones.
      EXPECT_EQ(rows[k].notify_gap_ns, c.record_leads[k]) << k;
    }
  }
}

TEST(GraphLaunchOccurrences, CompetingLaunchesAndUnequalFallbackGroups) {
  // Two launches whose waits end 300 ns and 100 ns after the one record: the nearer wins.
  GraphProfileBuilder b;
  // Both launches run from 0 to 100; their waits end at 1300 and 1100, and the record at 1000,
  // giving gaps of 300 and 100.
  b.task({.stream = kLaunchStream, .start = 0, .end = 100, .type = "MODEL_EXECUTE", .connection = 1});
  b.task({.stream = kLaunchStream, .start = 200, .end = 1300, .type = "NOTIFY_WAIT", .connection = 1});
  b.task({.stream = 3, .start = 0, .end = 100, .type = "MODEL_EXECUTE", .connection = 2});
  b.task({.stream = 3, .start = 200, .end = 1100, .type = "NOTIFY_WAIT", .connection = 2});
  const TaskId record = b.task({.stream = kCaptureStream, .start = 500, .end = 1000, .type = "NOTIFY_RECORD"});
  std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b);
  ASSERT_EQ(rows.size(), 2u);
  // The first launch loses the only record, and with none left for it, it stays unpaired.
  EXPECT_FALSE(rows[0].notify_record_task_id.valid());
  EXPECT_EQ(rows[1].notify_record_task_id, record);

  // Three waits far from two records: the counts differ, nothing pairs.
  GraphProfileBuilder two_records;
  // Each wait ends at k*1000000 + 90000 and each record at k*1000000 + 3000, a gap of 87000, too
  // far to be adjacent. Three waits against two records leave the ordered fallback with nothing to
  // pair.
  for (std::int64_t k = 0; k < 3; ++k) {
    two_records.task({.stream = kLaunchStream, .start = 1000000 * (k + 1), .end = 1000000 * (k + 1) + 1000,
                      .type = "MODEL_EXECUTE", .connection = 100 + k});
    two_records.task({.stream = kLaunchStream, .start = 1000000 * (k + 1) + 1500,
                      .end = 1000000 * (k + 1) + 90000, .type = "NOTIFY_WAIT", .connection = 100 + k});
    if (k < 2) {
      two_records.task({.stream = kCaptureStream, .start = 1000000 * (k + 1) + 2000,
                        .end = 1000000 * (k + 1) + 3000, .type = "NOTIFY_RECORD"});
    }
  }
  rows = build_occurrences(two_records);
  ASSERT_EQ(rows.size(), 3u);
  for (const GraphLaunchOccurrenceRow& row : rows) {
    EXPECT_FALSE(row.notify_record_task_id.valid());
    // The capture stream comes from the record, so it is invalid when no record is paired.
    EXPECT_FALSE(row.capture_stream_id.valid());
    // Without a record the span runs from the execute start to the wait end: 90000 ns.
    EXPECT_EQ(row.end_ns - row.start_ns, 90000);
  }
}

// "start-end" of a task's event, "-" for no task.
std::string occurrence_task_span(const NativeIr& profile, TaskId task) {
  if (!task.valid()) return "-";
  // Spans come from the task's trace event, so the cases compare tasks by their times rather than
  // by ids, which change when the stored order is reversed.
  const TraceEventRow& event = profile.trace_events.at(profile.tasks.at(task).trace_event_id);
  return std::to_string(event.start_ns) + "-" + std::to_string(event.end_ns);
}

// Each tie falls to the order of the sorted task lists (start, end, device,
// task id), so the tasks stored in reverse give the same launches.
TEST(GraphLaunchOccurrences, TiesFallToTheSortedListsWhateverTheStoredOrder) {
  struct Case {
    const char* what;
    std::vector<TaskSpec> tasks;
    std::vector<std::string> launches;  // execute, wait and record spans of each row
  };
  // In the third case the record ends 100 ns after one wait and 100 ns before the other, and the
  // launch starting at 0 beats the one at 10. In the fourth, records ending at 1100 and 900 are
  // each 100 ns from the wait end 1000, and the one starting at 500 sorts first.
  const Case cases[] = {
      {"launches starting together: the shorter first",
       {{.stream = kLaunchStream, .start = 1000, .end = 1300, .type = "MODEL_EXECUTE", .connection = 5},
        {.stream = 3, .start = 1000, .end = 1200, .type = "MODEL_EXECUTE", .connection = 6}},
       {"1000-1200 - -", "1000-1300 - -"}},
      {"waits starting together: the shorter is taken",
       {{.stream = kLaunchStream, .start = 0, .end = 100, .type = "MODEL_EXECUTE", .connection = 5},
        {.stream = kLaunchStream, .start = 200, .end = 900, .type = "NOTIFY_WAIT", .connection = 5},
        {.stream = kLaunchStream, .start = 200, .end = 800, .type = "NOTIFY_WAIT", .connection = 5}},
       {"0-100 200-800 -"}},
      {"a record equally near two waits goes to the earlier launch",
       {{.stream = kLaunchStream, .start = 0, .end = 100, .type = "MODEL_EXECUTE", .connection = 1},
        {.stream = kLaunchStream, .start = 200, .end = 1100, .type = "NOTIFY_WAIT", .connection = 1},
        {.stream = 3, .start = 10, .end = 100, .type = "MODEL_EXECUTE", .connection = 2},
        {.stream = 3, .start = 200, .end = 900, .type = "NOTIFY_WAIT", .connection = 2},
        {.stream = kCaptureStream, .start = 500, .end = 1000, .type = "NOTIFY_RECORD"}},
       {"0-100 200-1100 500-1000", "10-100 200-900 -"}},
      {"two records equally near one wait: the one listed first",
       {{.stream = kLaunchStream, .start = 0, .end = 100, .type = "MODEL_EXECUTE", .connection = 1},
        {.stream = kLaunchStream, .start = 200, .end = 1000, .type = "NOTIFY_WAIT", .connection = 1},
        {.stream = 11, .start = 600, .end = 1100, .type = "NOTIFY_RECORD"},
        {.stream = kCaptureStream, .start = 500, .end = 900, .type = "NOTIFY_RECORD"}},
       {"0-100 200-1000 500-900"}},
  };
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reversed ? ", stored in reverse" : ""));
      GraphProfileBuilder b;
      std::vector<TaskSpec> tasks = c.tasks;
      // Reversing the list reverses the task ids, so only the sort order can decide the ties.
      if (reversed) std::reverse(tasks.begin(), tasks.end());
      for (const TaskSpec& task : tasks) b.task(task);
      std::vector<std::string> launches;
      for (const GraphLaunchOccurrenceRow& row : build_occurrences(b)) {
        launches.push_back(occurrence_task_span(b.profile, row.model_execute_task_id) + " " +
                           occurrence_task_span(b.profile, row.notify_wait_task_id) + " " +
                           occurrence_task_span(b.profile, row.notify_record_task_id));
      }
      EXPECT_EQ(launches, c.launches);
    }
  }
}

TEST(GraphLaunchOccurrences, CaptureRecordsDecideWhichRecordsCountAndIdentifyTheGraph) {
  // Instance 0 captured model 1 on stream 10; stream 12 belongs to two instances.
  CapturedGraphLookup captured;
  // Keys pair a first value, 0 throughout, with a model id in this map and with a stream id in the
  // next.
  captured.instances_by_model = {{{0, 1}, CapturedGraphInstanceId{0}}, {{0, 2}, CapturedGraphInstanceId{1}}};
  // Stream 12 maps to an invalid id: it is the stream shared by two instances.
  captured.instances_by_stream = {{{0, 10}, CapturedGraphInstanceId{0}}, {{0, 12}, CapturedGraphInstanceId()},
                                  {{0, 14}, CapturedGraphInstanceId{1}}};
  struct Case {
    const char* name;
    std::int64_t record_model;
    std::uint32_t record_stream;
    CapturedGraphInstanceId instance;
    IdentityAssociation association;
  };
  // The record's model id is tried first, so model 1 on the shared stream 12 still resolves. An
  // unknown model 9 falls through to the lookup by stream.
  const std::vector<Case> cases = {
      {"by the record's model id", 1, 12, CapturedGraphInstanceId{0}, IdentityAssociation::record_model_id},
      {"by the record's stream", -1, 14, CapturedGraphInstanceId{1}, IdentityAssociation::record_model_stream},
      {"an unknown model on a known stream", 9, 10, CapturedGraphInstanceId{0},
       IdentityAssociation::record_model_stream},
      {"a shared stream without a known model is never matched", -1, 12, CapturedGraphInstanceId(),
       IdentityAssociation::none},
      {"an uncaptured stream is never matched", -1, 30, CapturedGraphInstanceId(), IdentityAssociation::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphProfileBuilder b;
    const LaunchTasks launch = add_occurrence_launch(b, 1000000, 100, 100, c.record_model, c.record_stream);
    const std::vector<GraphLaunchOccurrenceRow> rows = build_occurrences(b, {}, captured);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].captured_graph_instance_id, c.instance);
    EXPECT_EQ(rows[0].identity_association, c.association);
    // Once capture records are supplied, a record that identifies no instance is not paired at
    // all.
    EXPECT_EQ(rows[0].notify_record_task_id.valid(), c.instance.valid());
    if (c.instance.valid()) {
      EXPECT_EQ(rows[0].notify_record_task_id, launch.record);
    }
  }
}

}  // namespace
}  // namespace quillmoth
