/*
 * Checks `build_timeline_event_rows`, which gives one sidecar row per trace event, plus one source
 * row per event. One test covers the symbol and the kind word chosen from an event's first task,
 * its communication operation, or the event alone. Another covers the locator, timing and shared
 * source text copied onto each row. A third covers the references whose breakage makes the build
 * throw. Profiles come from `ProfileBuilder`, and tasks are attached through `add_task` using the
 * names in `TaskNames`.
 */
#include "anchors/timeline_event_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "anchor_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;

// The names of one task; a null text is an absent name.
struct TaskNames {
  const char* task_type = nullptr;
  const char* op_name = nullptr;
  const char* op_type = nullptr;
  const char* compute_task_type = nullptr;
  const char* comm_name = nullptr;
};

// Every name goes through `b.name`, so a null field of `names` becomes an absent symbol on the
// task row.
TaskId add_task(ProfileBuilder& b, TraceEventId event, const TaskNames& names) {
  return b.profile.tasks.append(TaskRow{.source_ref_id = b.source,
                                        .trace_event_id = event,
                                        .task_type = b.name(names.task_type),
                                        .op_name = b.name(names.op_name),
                                        .op_type = b.name(names.op_type),
                                        .compute_task_type = b.name(names.compute_task_type),
                                        .comm_name = b.name(names.comm_name)});
}

TEST(TimelineEventRows, SymbolAndKindWordByTaskOperationOrEvent) {
  struct Case {
    const char* what;
    const char* raw_name;
    bool with_task;
    TaskNames task;
    bool with_operation;
    const char* op_name;
    const char* symbol;
    const char* kind;
    const char* op_type;
    const char* compute_task_type;
    const char* task_type;
  };
  // The symbol is taken from the first present name in this order: op_type, op_name, comm_name,
  // task_type, then the event's raw name. The kind is "comm" when a communication name or a
  // communication operation decides. It is "aux" only when the task type ends in the upper-case
  // bytes "_AUX", so "copy_aux" and "AUX" stay "compute". Any other task gives "compute", and a
  // bare event gives "event". A task on the same event outranks the operation.
  const Case cases[] = {
      {"op_type comes first", "raw", true, {"KERNEL_AICORE", "MatMul_1", "MatMul", "AI_CORE", nullptr}, false, nullptr,
       "MatMul", "compute", "MatMul", "AI_CORE", "KERNEL_AICORE"},
      {"then op_name", "raw", true, {"KERNEL_AICORE", "MatMul_1"}, false, nullptr, "MatMul_1", "compute", "", "",
       "KERNEL_AICORE"},
      {"then comm_name", "raw", true, {"HCCL", nullptr, nullptr, nullptr, "hcom_allReduce_1"}, false, nullptr,
       "hcom_allReduce_1", "comm", "", "", "HCCL"},
      {"then task_type", "raw", true, {"EVENT_RECORD"}, false, nullptr, "EVENT_RECORD", "compute", "", "",
       "EVENT_RECORD"},
      {"then the raw name", "raw", true, {}, false, nullptr, "raw", "compute", "", "", ""},
      {"a task without any name", nullptr, true, {}, false, nullptr, "", "compute", "", "", ""},
      {"an _AUX task type", nullptr, true, {"EVENT_RECORD_AUX"}, false, nullptr, "EVENT_RECORD_AUX", "aux", "", "",
       "EVENT_RECORD_AUX"},
      {"exactly _AUX", nullptr, true, {"_AUX"}, false, nullptr, "_AUX", "aux", "", "", "_AUX"},
      {"an _AUX task with a communication name", nullptr, true, {"SDMA_AUX", nullptr, nullptr, nullptr, "hcom_x"},
       false, nullptr, "hcom_x", "comm", "", "", "SDMA_AUX"},
      {"lower-case _aux", nullptr, true, {"copy_aux"}, false, nullptr, "copy_aux", "compute", "", "", "copy_aux"},
      {"three bytes AUX", nullptr, true, {"AUX"}, false, nullptr, "AUX", "compute", "", "", "AUX"},
      {"an operation with its own task takes the task's case", "raw", true, {"HCCL"}, true, "hcom_allReduce__1",
       "HCCL", "compute", "", "", "HCCL"},
      {"an operation", "raw", false, {}, true, "hcom_allReduce__1", "hcom_allReduce__1", "comm", "", "", ""},
      {"an operation without op_name", "raw", false, {}, true, nullptr, "raw", "comm", "", "", ""},
      {"an operation with an empty op_name", "raw", false, {}, true, "", "raw", "comm", "", "", ""},
      {"a plain event", "cudaMemcpy", false, {}, false, nullptr, "cudaMemcpy", "event", "", "", ""},
  };
  // One builder holds all cases, so event i belongs to case i and the rows can be matched by
  // position below.
  ProfileBuilder b;
  for (const Case& c : cases) {
    const TraceEventId event = b.event(0, 1, 0, 10, c.raw_name);
    if (c.with_task) add_task(b, event, c.task);
    if (c.with_operation) {
      b.profile.communication_ops.append({
          .source_ref_id = b.source,
          .trace_event_id = event,
          .connection_id = 7,
          .op_name = b.name(c.op_name),
      });
    }
  }
  const TimelineEventRows rows = build_timeline_event_rows(b.profile, 0);
  // The rows follow the order of the trace events, one per event.
  ASSERT_EQ(rows.events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const SidecarEventRow row = rows.events[i];
    EXPECT_EQ(row.symbol, c.symbol) << c.what;
    // Label, category, role and family are expected to repeat the symbol or the kind word; the
    // semantic role fields stay empty.
    EXPECT_EQ(row.label, c.symbol) << c.what;
    EXPECT_EQ(row.raw_label, c.raw_name == nullptr ? "" : c.raw_name) << c.what;
    EXPECT_EQ(row.category, c.kind) << c.what;
    EXPECT_EQ(row.role, c.kind) << c.what;
    EXPECT_EQ(row.family, c.kind) << c.what;
    EXPECT_EQ(row.op_type, c.op_type) << c.what;
    EXPECT_EQ(row.compute_task_type, c.compute_task_type) << c.what;
    EXPECT_EQ(row.task_type, c.task_type) << c.what;
    EXPECT_TRUE(row.semantic_role.empty() && row.semantic_role_reason.empty()) << c.what;
  }
}

// The second task carries an op name and a communication name that would otherwise win, but only
// the event's first task is consulted.
TEST(TimelineEventRows, FirstTaskOfAnEventDecides) {
  ProfileBuilder b;
  const TraceEventId event = b.event(0, 1, 0, 10);
  add_task(b, event, {"EVENT_RECORD_AUX"});
  add_task(b, event, {"KERNEL", "gemm", nullptr, nullptr, "hcom_x"});
  const TimelineEventRows rows = build_timeline_event_rows(b.profile, 0);
  EXPECT_EQ(rows.events[0].symbol, "EVENT_RECORD_AUX");
  EXPECT_EQ(rows.events[0].category, "aux");
}

TEST(TimelineEventRows, LocatorTimingAndSourceRowOfEveryEvent) {
  // The builder's source path has a doubled slash; the source text expected at the end of the test
  // shows it as "/data/rank0.db".
  ProfileBuilder b("ascend_sqlite_hot_path", "/data//rank0.db", "TASK");
  const SourceRefId other = b.profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "/data/rank0.db",
      .source_table = "COMMUNICATION_OP",
  });
  // This event sets no row id and no stream, so its source key reads "0" and its stream reads
  // 4294967295.
  b.profile.trace_events.append({.source_ref_id = b.source, .device_id = 3u, .start_ns = 100, .end_ns = 1600});
  // A row id of -1 reappears as the unsigned 64-bit key 18446744073709551615. An end of 40 before
  // the start of 50 gives a duration of (40 - 50) / 1000 = -0.01 us.
  b.profile.trace_events.append({
      .source_ref_id = other,
      .source_row_id = -1,
      .device_id = 1u,
      .stream_id = 5u,
      .start_ns = 50,
      .end_ns = 40,
  });
  // The span from the minimum to the maximum int64 is 2^64 - 1 ns, which does not fit an int64.
  // The expected duration equals that unsigned span divided by 1000.
  b.profile.trace_events.append({
      .source_ref_id = b.source,
      .source_row_id = 12,
      .device_id = 3u,
      .stream_id = 2u,
      .start_ns = std::numeric_limits<std::int64_t>::min(),
      .end_ns = std::numeric_limits<std::int64_t>::max(),
  });
  // 9 is the database index copied into every event row and source row.
  TimelineEventRows rows = build_timeline_event_rows(b.profile, 9);
  ASSERT_EQ(rows.events.size(), 3u);
  ASSERT_EQ(rows.sources.size(), 3u);
  // There are two source references, so there are two source texts, even though three events use
  // them.
  ASSERT_EQ(rows.source_json().size(), 2u);
  EXPECT_EQ(rows.source_json()[0], "{\"source_ref_id\":0,\"source_path\":\"/data/rank0.db\"}");

  const SidecarEventRow first = rows.events[0];
  EXPECT_EQ(first.event_id, "event-0");
  // The event id is "event-" followed by the event's position; step_idx counts up with each event.
  EXPECT_EQ(first.db_idx, 9u);
  EXPECT_EQ(first.device_id, 3u);
  EXPECT_EQ(first.step_idx, 0u);
  EXPECT_EQ(first.source_table, "TASK");
  EXPECT_EQ(first.source_key, "0");
  EXPECT_EQ(first.stream_id, 4294967295) << "the stream number widens without sign";
  EXPECT_EQ(first.start_ns, 100);
  EXPECT_EQ(first.end_ns, 1600);
  // The duration is (1600 - 100) / 1000 = 1.5 us.
  EXPECT_DOUBLE_EQ(first.dur_us, 1.5);
  EXPECT_EQ(first.category, "event");

  const SidecarEventRow second = rows.events[1];
  EXPECT_EQ(second.step_idx, 1u);
  EXPECT_EQ(second.source_table, "COMMUNICATION_OP");
  EXPECT_EQ(second.source_key, "18446744073709551615");
  EXPECT_EQ(second.stream_id, 5);
  EXPECT_DOUBLE_EQ(second.dur_us, -0.01) << "an end before the start keeps its negative duration";
  EXPECT_EQ(second.raw_json, "{\"source_ref_id\":1,\"source_path\":\"/data/rank0.db\"}");
  EXPECT_DOUBLE_EQ(rows.events[2].dur_us, 18446744073709551615.0 / 1000.0) << "extreme times do not overflow";

  // One text per source reference, viewed by every row of that source.
  EXPECT_EQ(rows.events[0].raw_json.data(), rows.source_json()[0].data());
  EXPECT_EQ(rows.events[2].raw_json.data(), rows.source_json()[0].data());
  for (std::size_t i = 0; i < rows.events.size(); ++i) {
    const SidecarEventRow event = rows.events[i];
    const EventSourceRow source = rows.sources[i];
    EXPECT_EQ(source.event_id, event.event_id);
    EXPECT_EQ(source.source_ordinal, 0u);
    EXPECT_EQ(source.db_idx, 9u);
    EXPECT_EQ(source.device_id, event.device_id);
    EXPECT_EQ(source.source_table, event.source_table);
    EXPECT_EQ(source.source_key, event.source_key);
    EXPECT_EQ(source.source_role, "primary");
    EXPECT_EQ(source.raw_json.data(), event.raw_json.data());
  }
  // After a move the rows must still read their texts, so the shared source text has to travel
  // with the moved object.
  const TimelineEventRows moved = std::move(rows);
  EXPECT_EQ(moved.events[1].raw_json, "{\"source_ref_id\":1,\"source_path\":\"/data/rank0.db\"}");
}

// An empty profile yields no rows. Each damaged profile must make the build throw with the message
// given, checked through `message_of`.
TEST(TimelineEventRows, BrokenReferencesStopTheBuildBeforeAnyRow) {
  const NativeIr empty;
  EXPECT_TRUE(build_timeline_event_rows(empty, 0).events.empty());
  struct Case {
    const char* what;
    void (*damage)(ProfileBuilder&);
    const char* message;
  };
  const Case cases[] = {
      {"a task without events", [](ProfileBuilder& b) { b.task_on(TraceEventId{0}, "KERNEL"); },
       "TaskRow trace_event_id is out of range"},
      {"a task without an event",
       [](ProfileBuilder& b) {
         b.event(0, 1, 0, 1);
         // The default `TraceEventId` is out of range even with one event present.
         b.task_on(TraceEventId{}, "KERNEL");
       },
       "TaskRow trace_event_id is out of range"},
      {"an operation past the events",
       [](ProfileBuilder& b) {
         b.event(0, 1, 0, 1);
         // Only event 0 exists, so index 1 is one past the end.
         b.communication_on(TraceEventId{1}, 7);
       },
       "CommunicationOpRow trace_event_id is out of range"},
      {"an event of no source reference",
       [](ProfileBuilder& b) { b.profile.trace_events.append({
           .source_ref_id = SourceRefId{4},
           .source_row_id = 1,
           .stream_id = 0u,
           .end_ns = 1,
       }); },
       "SourceRefId is out of range"},
      {"a raw name outside the symbols",
       [](ProfileBuilder& b) { b.profile.trace_events.append({
           .source_ref_id = b.source,
           .source_row_id = 1,
           .stream_id = 0u,
           .end_ns = 1,
           .raw_name = SymbolId{8},
       }); },
       "SymbolId is out of range"},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    c.damage(b);
    EXPECT_EQ(message_of([&] { build_timeline_event_rows(b.profile, 0); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace quillmoth
