/*
 * Checks how build_aclgraph_launch_bodies gathers the tasks of each graph launch occurrence into a
 * body of lanes, counts them by work kind and shares a hashed replay body template between equal
 * bodies. add_launch appends an occurrence built from a LaunchSpec, add_instance appends a
 * captured graph instance with one stream row per entry, and compute makes a model-1 operator
 * task. The tests cover the window and model filter, the two boolean flags, one lane per captured
 * stream versus a single model stream, launches that get no body, the error on a missing instance
 * and template reuse.
 */
#include "ascend/launch_bodies.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "aclgraph_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::GraphProfileBuilder;
using testing::TaskSpec;

// The fields of a launch that its body depends on.
struct LaunchSpec {
  // A connection of 7 with no captured instance puts the launch into the returned set in the first
  // test; -1 marks a launch with no record task.
  std::int64_t record_connection = 7;
  std::int64_t model = 1;
  StreamId capture_stream{};
  CapturedGraphInstanceId instance{};
  // The window is inclusive at both ends: the first test keeps a task ending exactly at 2000 and
  // drops one ending at 2001.
  std::int64_t start = 1000;
  std::int64_t end = 2000;
  TaskId record_task{};
};

GraphLaunchOccurrenceId add_launch(GraphProfileBuilder& b, const LaunchSpec& spec) {
  return b.profile.graph_launch_occurrences.append({
      .source_ref_id = b.task_source,
      .correlation_id = 5,
      .record_connection_id = spec.record_connection,
      .model_id = spec.model,
      .capture_stream_id = spec.capture_stream,
      .captured_graph_instance_id = spec.instance,
      .notify_record_task_id = spec.record_task,
      .start_ns = spec.start,
      .end_ns = spec.end,
  });
}

// captured_stream_count is the number of entries, duplicates included, while one stream row is
// appended per entry, so {12, 10, 10} gives a count of 3 over two distinct streams.
CapturedGraphInstanceId add_instance(GraphProfileBuilder& b, const std::vector<std::int64_t>& streams) {
  const CapturedGraphInstanceId instance = b.profile.captured_graph_instances.append({
      .source_ref_id = SourceRefId{0},
      .source_row_id = 1,
      .model_id = 1,
      .capture_timestamp = 10,
      .captured_stream_count = static_cast<std::uint32_t>(streams.size()),
  });
  for (const std::int64_t stream : streams) {
    b.profile.captured_graph_streams.append({
        .captured_graph_instance_id = instance,
        .source_ref_id = SourceRefId{0},
        .source_row_id = 1,
        .original_stream_id = 2,
        .stream_id = stream,
    });
  }
  return instance;
}

// Model 1 matches LaunchSpec's default model, so these tasks pass the model filter; they carry
// both operator and compute-type names.
TaskSpec compute(std::uint32_t stream, std::int64_t start, std::int64_t end, const char* op_type = "MatMulV2") {
  return {.stream = stream, .start = start, .end = end, .type = "KERNEL_AICORE", .model = 1, .op_name = "aclnnOp",
          .op_type = op_type, .compute_type = "AI_CORE"};
}

TEST(GraphLaunchBodies, ABodyHoldsTheWorkOfItsModelInsideTheLaunchWindow) {
  GraphProfileBuilder b;
  const TaskId at_start = b.task(compute(10, 1000, 1200));
  const TaskId collective = b.task({.stream = 10, .start = 1100, .end = 1500, .type = "Reduce_Inline", .model = 1,
                                    .comm_name = "hcom_allReduce__12_0_1", .comm_type = "Reduce_Inline"});
  const TaskId at_end = b.task(compute(10, 2000, 2000, "Add"));
  b.task(compute(10, 1900, 2001));                                            // ends after the window
  // Model 2 differs from the launch's model 1, so this task is left out even though it is inside
  // the window on stream 10.
  b.task({.stream = 10, .start = 1300, .end = 1400, .type = "KERNEL_AICORE", .model = 2, .op_type = "Cast"});
  b.task({.stream = 10, .start = 1300, .end = 1400, .type = "EVENT_RECORD", .model = 1});  // no work
  b.task(compute(11, 1300, 1400));                                            // another stream
  const GraphLaunchOccurrenceId launch = add_launch(b, {.capture_stream = b.stream(0, 10)});

  // The second flag is the has_compute_info of the next test; with both flags true, no task needs
  // its type proved.
  const LaunchesWithoutBodyCapability without = build_aclgraph_launch_bodies(b.profile, true, true);
  // The record task has a connection id but no captured instance was found.
  EXPECT_EQ(without, LaunchesWithoutBodyCapability{launch});
  ASSERT_EQ(b.profile.graph_launch_bodies.size(), 1u);
  const GraphLaunchBodyRow& body = b.profile.graph_launch_bodies[0];
  EXPECT_EQ(body.graph_launch_occurrence_id, launch);
  EXPECT_EQ(body.first_task_id, at_start);
  EXPECT_EQ(body.last_task_id, at_end);
  EXPECT_EQ(body.compute_member_count, 2u);
  EXPECT_EQ(body.communication_member_count, 1u);
  EXPECT_EQ(body.data_move_member_count, 0u);
  // With no captured instance, the lanes come from the model stream alone, which gives one lane.
  EXPECT_EQ(body.lane_count, 1u);
  ASSERT_EQ(b.profile.graph_launch_body_members.size(), 3u);
  // Members are ordered by start (1000, 1100, 2000) even though the collective overlaps the first
  // task, as the task ordinals show.
  const std::vector<TaskId> expected_members = {at_start, collective, at_end};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const GraphLaunchBodyMemberRow& member = b.profile.graph_launch_body_members[i];
    EXPECT_EQ(member.task_id, expected_members[i]);
    EXPECT_EQ(member.lane_ordinal, 0u);
    EXPECT_EQ(member.task_ordinal, i);
    EXPECT_EQ(member.work_kind, i == 1 ? WorkKind::communication : WorkKind::compute);
    EXPECT_EQ(member.graph_node_id, -1);
  }
  ASSERT_EQ(b.profile.replay_body_templates.size(), 1u);
  const ReplayBodyTemplateRow& body_template = b.profile.replay_body_templates[0];
  // The hashed text holds the lane basis, the stream count, then one tab-separated line per member
  // (kind, normalized name, compute type, task type) between lane markers; the collective's comm
  // name appears normalized as shown.
  EXPECT_EQ(body_template.body_sequence_hash,
            signature_hash("single_model_stream\nstream_count=1\nlane_begin\n"
                           "compute\tMatMulV2\tAI_CORE\tKERNEL_AICORE\n"
                           "communication\tcomm:hcom_allReduce/Reduce_Inline\tReduce_Inline\tReduce_Inline\n"
                           "compute\tAdd\tAI_CORE\tKERNEL_AICORE\n"
                           "lane_end\n"));
  // In the single-lane form, the label is the member names joined by newlines, with no lane
  // headers.
  EXPECT_EQ(b.profile.symbols.at(body_template.label), "MatMulV2\ncomm:hcom_allReduce/Reduce_Inline\nAdd");
  EXPECT_EQ(body_template.lane_basis, LaneBasis::model_stream);
  EXPECT_EQ(body_template.source_ref_id, b.task_source);
}

TEST(GraphLaunchBodies, WithoutBothTaskInfoTablesAWindowMayHoldOnlyWorkAndControlTasks) {
  struct Case {
    const char* name;
    std::string extra_type;  // a task of this type with no operator names, in the window
    bool has_compute_info;
    bool has_body;
  };
  const std::vector<Case> cases = {
      {"both tables: nothing to prove", "AI_CORE", true, true},
      {"an unexplained AI_CORE task", "AI_CORE", false, false},
      {"a control task", "Event Record", false, true},
      {"a task without a type", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphProfileBuilder b;
    b.task(compute(10, 1100, 1200));
    b.task({.stream = 10, .start = 1300, .end = 1400, .type = c.extra_type, .model = 1});
    // The NOTIFY_RECORD task lies inside the window, yet the cases with a body show that it does
    // not prevent one.
    const TaskId record = b.task({.stream = 10, .start = 1900, .end = 1950, .type = "NOTIFY_RECORD", .model = 1});
    const CapturedGraphInstanceId instance = add_instance(b, {10});
    const GraphLaunchOccurrenceId launch =
        add_launch(b, {.capture_stream = b.stream(0, 10), .instance = instance, .record_task = record});
    const LaunchesWithoutBodyCapability without = build_aclgraph_launch_bodies(b.profile, c.has_compute_info, true);
    EXPECT_EQ(b.profile.graph_launch_bodies.size(), c.has_body ? 1u : 0u);
    // In every case here, a launch is reported in the returned set exactly when it gets no body.
    EXPECT_EQ(without.contains(launch), !c.has_body);
  }
}

TEST(GraphLaunchBodies, ACapturedStreamSetGivesOneLanePerStream) {
  GraphProfileBuilder b;
  const TaskId matmul = b.task(compute(10, 1100, 1200));
  b.task(compute(12, 900, 1000));  // before the window, on the empty lane
  const CapturedGraphInstanceId instance = add_instance(b, {12, 10, 10});  // duplicates: three rows, two streams
  const CapturedGraphInstanceId consistent = add_instance(b, {12, 10});
  add_launch(b, {.capture_stream = b.stream(0, 10), .instance = instance});
  add_launch(b, {.capture_stream = b.stream(0, 10), .instance = consistent});
  const LaunchesWithoutBodyCapability without = build_aclgraph_launch_bodies(b.profile, true, true);
  // The inconsistent instance gets no body, yet it is not reported in the returned set either.
  EXPECT_TRUE(without.empty());
  ASSERT_EQ(b.profile.graph_launch_bodies.size(), 1u);  // none for the inconsistent instance
  EXPECT_EQ(b.profile.graph_launch_bodies[0].graph_launch_occurrence_id, GraphLaunchOccurrenceId{1});
  EXPECT_EQ(b.profile.graph_launch_bodies[0].lane_count, 2u);
  ASSERT_EQ(b.profile.graph_launch_body_members.size(), 1u);
  EXPECT_EQ(b.profile.graph_launch_body_members[0].task_id, matmul);
  EXPECT_EQ(b.profile.graph_launch_body_members[0].lane_ordinal, 1u);  // the empty lane of stream 12 sorts first
  const ReplayBodyTemplateRow& body_template = b.profile.replay_body_templates[0];
  EXPECT_EQ(body_template.body_sequence_hash,
            signature_hash("captured_stream_set_unordered\nstream_count=2\nlane_begin\nlane_end\nlane_begin\n"
                           "compute\tMatMulV2\tAI_CORE\tKERNEL_AICORE\nlane_end\n"));
  // With several lanes, the label prefixes each lane and marks an empty one; lane 0 is stream 12
  // although 12 > 10, so lane order does not follow stream ids.
  EXPECT_EQ(b.profile.symbols.at(body_template.label), "lane 0:\n<no normalized compute>\nlane 1:\nMatMulV2");
  EXPECT_EQ(body_template.lane_basis, LaneBasis::captured_stream_set);
}

TEST(GraphLaunchBodies, LaunchesWithoutLanesGetNoBody) {
  GraphProfileBuilder b;
  b.task(compute(10, 1100, 1200));
  const CapturedGraphInstanceId elsewhere = add_instance(b, {11});
  add_launch(b, {.record_connection = -1});                                                  // no record task
  add_launch(b, {.capture_stream = b.stream(0, 10), .instance = elsewhere});                 // record off the set
  add_launch(b, {.record_connection = -1, .capture_stream = b.stream(0, 10), .start = 3000, .end = 4000});  // no work
  // None of the three is reported as lacking body capability either.
  EXPECT_TRUE(build_aclgraph_launch_bodies(b.profile, true, true).empty());
  EXPECT_TRUE(b.profile.graph_launch_bodies.empty());

  // Only instance 0 was added, so instance 5 does not exist, and the whole call throws
  // std::invalid_argument.
  add_launch(b, {.capture_stream = b.stream(0, 10), .instance = CapturedGraphInstanceId{5}});
  EXPECT_THROW(build_aclgraph_launch_bodies(b.profile, true, true), std::invalid_argument);
  // A second call on the same profile throws again with this message.
  EXPECT_EQ(testing::message_of([&] { build_aclgraph_launch_bodies(b.profile, true, true); }),
            "graph launch references invalid captured graph instance");
}

TEST(GraphLaunchBodies, EqualBodiesShareTheTemplateOfTheFirst) {
  GraphProfileBuilder b;
  const SourceRefId later_source = b.profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "OTHER",
  });
  const CapturedGraphInstanceId instance = add_instance(b, {10});
  // Launch k's window is [1000(k+1), 1000(k+1)+900] and holds only its own task, 100 to 200 ns
  // after the window start; launches 0 and 1 use the instance, and launch 2 uses none.
  for (std::int64_t k = 0; k < 3; ++k) {
    b.task(compute(10, 1000 * (k + 1) + 100, 1000 * (k + 1) + 200));
    add_launch(b, {.capture_stream = b.stream(0, 10), .instance = k == 2 ? CapturedGraphInstanceId() : instance,
                   .start = 1000 * (k + 1), .end = 1000 * (k + 1) + 900});
  }
  // Task 1 is launch 1's only member; because launch 1 reuses template 0, that template keeps the
  // source of launch 0's task, as checked below.
  b.profile.tasks.at(TaskId{1}).source_ref_id = later_source;
  build_aclgraph_launch_bodies(b.profile, true, true);
  ASSERT_EQ(b.profile.graph_launch_bodies.size(), 3u);
  EXPECT_EQ(b.profile.graph_launch_bodies[0].replay_body_template_id, ReplayBodyTemplateId{0});
  EXPECT_EQ(b.profile.graph_launch_bodies[1].replay_body_template_id, ReplayBodyTemplateId{0});
  // The single-stream form of the same work is another template.
  EXPECT_EQ(b.profile.graph_launch_bodies[2].replay_body_template_id, ReplayBodyTemplateId{1});
  ASSERT_EQ(b.profile.replay_body_templates.size(), 2u);
  EXPECT_EQ(b.profile.replay_body_templates[0].source_ref_id, b.task_source);
  // The labels are equal, so only the lane-basis part of the hashed text tells the two templates
  // apart.
  EXPECT_EQ(b.profile.replay_body_templates[0].label, b.profile.replay_body_templates[1].label);
}

}  // namespace
}  // namespace quillmoth
