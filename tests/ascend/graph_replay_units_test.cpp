#include "ascend/graph_replay_units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "aclgraph_test_support.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::GraphProfileBuilder;
using testing::TaskSpec;

// A profile of graph launches: launch k of a device runs MODEL_EXECUTE on
// stream 2 from `start` for 1 us (connection `connection`), and the graph a
// MatMul on capture stream 10 from 1 us to 3 us after the start.
struct LaunchProfile {
  GraphProfileBuilder b;
  std::vector<GraphExecuteCall> calls;

  void launch(std::uint32_t device, std::int64_t start, std::int64_t connection, bool with_call = true) {
    b.task({.device = device, .stream = 2, .start = start, .end = start + 1000, .type = "MODEL_EXECUTE",
            .connection = connection});
    capture_task(device, 10, start + 1000, start + 3000);
    if (with_call) calls.push_back({.rowid = connection, .start_ns = start - 800, .end_ns = start - 200,
                                    .connection_id = connection});
  }

  void capture_task(std::uint32_t device, std::uint32_t stream, std::int64_t start, std::int64_t end,
                    const char* op_type = "MatMulV2") {
    b.task({.device = device, .stream = stream, .start = start, .end = end, .type = "KERNEL_AICORE",
            .op_name = "aclnnOp", .op_type = op_type, .compute_type = "AI_CORE"});
  }

  void wait(std::uint32_t device, std::int64_t start) {
    b.task({.device = device, .stream = 2, .start = start, .end = start + 500, .type = "Notify Wait"});
  }

  // Cuts the capture stream 10 of every device given.
  std::string cut(const std::vector<std::uint32_t>& devices, std::uint32_t capture_group_size,
                  std::string_view dictionary = "") {
    CaptureStreamsByDevice streams;
    for (const std::uint32_t device : devices) streams[device] = {10};
    const SourceRefId source = b.profile.source_refs.append({
        .source_kind = "ascend_sqlite_hot_path",
        .source_path = "info.db",
        .source_table = "ACLGRAPH_REPLAY_UNIT",
    });
    build_graph_replay_units(b.profile, streams, calls, source, capture_group_size, dictionary);
    return testing::describe_replay_unit_events(b.profile);
  }
};

// Twelve launches 10 us apart from 10 us on, connections 100 to 111.
void twelve_launches(LaunchProfile& p) {
  for (std::int64_t k = 0; k < 12; ++k) p.launch(0, 10000 + 10000 * k, 100 + k);
}

TEST(GraphReplayUnits, CutsAtTheStartOfEveryGroupOfHostExecutions) {
  LaunchProfile p;
  twelve_launches(p);
  p.capture_task(0, 10, 49200, 49300);  // starts with the 5th call: the later unit
  std::reverse(p.calls.begin(), p.calls.end());  // cut by time, whatever the list order
  EXPECT_EQ(p.cut({0}, 4),
            "GraphReplayUnit T1 device 0 stream 10 [11000, 43000]\n"
            "GraphReplayUnit T2 device 0 stream 10 [49200, 83000]\n"
            "GraphReplayUnit T1 device 0 stream 10 [91000, 123000]\n");
  // Units are named by their operator counts.
  ASSERT_EQ(p.b.profile.graph_templates.size(), 2u);
  EXPECT_EQ(p.b.profile.graph_templates[0].body_sequence_hash, signature_hash("matmul|MatMul:4\n"));
  EXPECT_EQ(p.b.profile.graph_templates[1].body_sequence_hash, signature_hash("matmul|MatMul:5\n"));
  EXPECT_EQ(p.b.profile.graph_templates[0].capture_group_size, 4u);
  for (const ReplayUnitRow& unit : p.b.profile.replay_units) {
    EXPECT_FALSE(unit.replay_composition_region_id.valid());
    EXPECT_EQ(p.b.profile.trace_events.at(unit.launch_trace_event_id).source_row_id,
              std::int64_t{unit.id.value} + 1);
  }
  EXPECT_TRUE(p.b.profile.replay_unit_launch_members.empty());
}

TEST(GraphReplayUnits, InconsistentLaunchGroupsFallBackToTheIdleGapCut) {
  const std::string in_threes =
      "GraphReplayUnit T1 device 0 stream 10 [11000, 43000]\n"
      "GraphReplayUnit T1 device 0 stream 10 [51000, 83000]\n"
      "GraphReplayUnit T1 device 0 stream 10 [91000, 123000]\n";
  struct Case {
    const char* name;
    std::uint32_t capture_group_size;
    std::function<void(LaunchProfile&)> change;
    std::string units;
  };
  const Case cases[] = {
      {"ten of twelve calls belong to a MODEL_EXECUTE: all twelve are used", 4,
       [](LaunchProfile& p) {
         p.calls[3].connection_id = 900;
         p.calls[7].connection_id = 901;
       },
       in_threes},
      {"ten calls in all: the gap cut, by model executes", 4, [](LaunchProfile& p) { p.calls.resize(10); },
       in_threes},
      {"two group starts at one time: the gap cut", 4,
       [](LaunchProfile& p) {
         for (std::size_t i = 5; i <= 8; ++i) p.calls[i].start_ns = p.calls[4].start_ns;
       },
       in_threes},
      {"twelve calls in groups of five: the gap cut, by model executes", 5,
       [](LaunchProfile& p) { p.capture_task(0, 10, 130000, 131000); },
       "GraphReplayUnit T1 device 0 stream 10 [11000, 63000]\n"
       "GraphReplayUnit T2 device 0 stream 10 [71000, 131000]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchProfile p;
    twelve_launches(p);
    c.change(p);
    EXPECT_EQ(p.cut({0}, c.capture_group_size), c.units);
  }
}

TEST(GraphReplayUnits, IdleGapsOfMoreThanFiveMillisecondsSeparateReplays) {
  for (const std::int64_t gap : {5000000, 5000001}) {
    SCOPED_TRACE(gap);
    LaunchProfile p;
    p.capture_task(0, 10, 1000, 2000);
    p.capture_task(0, 10, 2000 + gap, 3000 + gap);
    const std::string units = p.cut({0}, 1);
    EXPECT_EQ(p.b.profile.replay_units.size(), gap == 5000000 ? 1u : 2u) << units;
  }
}

// A gap-separated group holds as many replays as its model executes (or,
// without any, its waits) suggest, cut evenly at their starts.
TEST(GraphReplayUnits, AGroupIsSplitByItsModelExecutesOrWaits) {
  struct Case {
    const char* name;
    std::uint32_t capture_group_size;
    std::uint32_t executes;
    std::uint32_t waits;
    std::vector<std::int64_t> unit_starts;  // empty: one unit per control task
  };
  // Control task k runs 500 ns from 10 us * (k + 1); a capture task starts
  // 200 ns after it.
  const Case cases[] = {
      {"8 model executes in groups of 4: cut at the 5th", 4, 8, 0, {10200, 50200}},
      {"8 model executes in groups of 3: cut at the 3rd and 5th", 3, 8, 0, {10200, 30200, 50200}},
      {"58 waits in groups of 1: cut at the 30th", 1, 0, 58, {10200, 300200}},
      {"30 waits in groups of 1: one replay per wait", 1, 0, 30, {}},
      {"waits are ignored beside model executes", 4, 8, 3, {10200, 50200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchProfile p;
    const std::uint32_t count = std::max(c.executes, c.waits);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::int64_t start = 10000 * (std::int64_t{k} + 1);
      if (k < c.executes) {
        p.b.task({.stream = 2, .start = start, .end = start + 500, .type = "MODEL_EXECUTE", .connection = k});
      }
      if (k < c.waits) p.wait(0, start);
      p.capture_task(0, 10, start + 200, start + 3000);
    }
    p.cut({0}, c.capture_group_size);
    std::vector<std::int64_t> unit_starts;
    for (const ReplayUnitRow& unit : p.b.profile.replay_units) {
      unit_starts.push_back(p.b.profile.trace_events.at(unit.launch_trace_event_id).start_ns);
    }
    if (c.unit_starts.empty()) {
      EXPECT_EQ(unit_starts.size(), count);
    } else {
      EXPECT_EQ(unit_starts, c.unit_starts);
    }
  }

  // Two waits at one time, or a part without capture work: the group stays whole.
  for (const bool equal_starts : {true, false}) {
    SCOPED_TRACE(equal_starts);
    LaunchProfile p;
    for (std::int64_t k = 0; k < 30; ++k) {
      const std::int64_t start = 10000 * (k + 1);
      p.wait(0, equal_starts && k == 2 ? 20000 : start);
      if (equal_starts || k != 4) p.capture_task(0, 10, start + 200, start + 3000);
    }
    EXPECT_EQ(p.cut({0}, 1), "GraphReplayUnit T1 device 0 stream 10 [10200, 303000]\n");
  }
}

TEST(GraphReplayUnits, UnitsHoldOnlyCaptureStreamTasksAndNameTheirBusiestStream) {
  LaunchProfile p;
  p.capture_task(0, 10, 1000, 4000);
  p.capture_task(0, 11, 2000, 5000, "Add");  // as long as stream 10's: the smaller stream wins
  p.capture_task(0, 12, 500, 9000);         // not a capture stream
  p.capture_task(1, 10, 500, 9000);         // a device that is not cut
  p.capture_task(0, 10, 9000000, 9001000);
  p.capture_task(0, 11, 9000500, 9004000, "Add");
  CaptureStreamsByDevice streams{{0, {10, 11}}};
  const SourceRefId source = p.b.profile.source_refs.append({
      .source_kind = "k",
      .source_path = "info.db",
      .source_table = "ACLGRAPH_REPLAY_UNIT",
  });
  build_graph_replay_units(p.b.profile, streams, {}, source, 1, "");
  EXPECT_EQ(testing::describe_replay_unit_events(p.b.profile),
            "GraphReplayUnit T1 device 0 stream 10 [1000, 5000]\n"
            "GraphReplayUnit T1 device 0 stream 11 [9000000, 9004000]\n");
}

TEST(GraphReplayUnits, ACaptureDictionaryNamesEveryUnitAlike) {
  LaunchProfile p;
  p.capture_task(0, 10, 1000, 4000);
  p.capture_task(0, 10, 9000000, 9001000, "Add");
  const std::string dictionary = "aclgraph_capture_dictionary\ncapture_group_size=1\ncapture_slot_count=0\n";
  EXPECT_EQ(p.cut({0}, 1, dictionary),
            "GraphReplayUnit T1 device 0 stream 10 [1000, 4000]\n"
            "GraphReplayUnit T1 device 0 stream 10 [9000000, 9001000]\n");
  ASSERT_EQ(p.b.profile.graph_templates.size(), 1u);
  EXPECT_EQ(p.b.profile.graph_templates[0].body_sequence_hash, signature_hash(dictionary));
}

// Each device is cut on its own timeline, with the host executions of its
// own MODEL_EXECUTE tasks; no unit holds tasks of two devices.
TEST(GraphReplayUnits, EveryDeviceIsCutOnItsOwn) {
  LaunchProfile p;
  // Device 0: two launch groups of two, at 1 ms and 5 ms.
  for (std::int64_t k = 0; k < 4; ++k) p.launch(0, 1000000 + 4000000 * (k / 2) + 20000 * (k % 2), 100 + k);
  // Device 1: launches without host calls at 1.5 ms and 9 ms, more than 5 ms
  // apart on device 1 but not once device 0's work lies between them.
  p.launch(1, 1500000, 200, false);
  p.launch(1, 9000000, 201, false);
  EXPECT_EQ(p.cut({0, 1}, 2),
            "GraphReplayUnit T1 device 0 stream 10 [1001000, 1023000]\n"
            "GraphReplayUnit T1 device 0 stream 10 [5001000, 5023000]\n"
            "GraphReplayUnit T2 device 1 stream 10 [1501000, 1503000]\n"
            "GraphReplayUnit T2 device 1 stream 10 [9001000, 9003000]\n");
}

// Host executions that no MODEL_EXECUTE task claims can only be told apart
// by device when one device is cut.
TEST(GraphReplayUnits, UnclaimedHostExecutionsGoToTheOnlyDeviceCut) {
  const auto build = [](LaunchProfile& p) {
    // Device 0 recorded no MODEL_EXECUTE task: two groups of two graphs, 2 ms apart.
    for (std::int64_t k = 0; k < 4; ++k) {
      const std::int64_t start = 1000000 + 2000000 * (k / 2) + 20000 * (k % 2);
      p.capture_task(0, 10, start + 1000, start + 3000);
      p.calls.push_back({.rowid = k, .start_ns = start - 800, .end_ns = start - 200, .connection_id = 100 + k});
    }
    // Device 1's own launch, whose host call falls between device 0's groups.
    p.launch(1, 2000000, 104);
  };
  LaunchProfile alone;
  build(alone);
  EXPECT_EQ(alone.cut({0}, 2),
            "GraphReplayUnit T1 device 0 stream 10 [1001000, 1023000]\n"
            "GraphReplayUnit T1 device 0 stream 10 [3001000, 3023000]\n");
  LaunchProfile both;
  build(both);
  EXPECT_EQ(both.cut({0, 1}, 2),
            "GraphReplayUnit T1 device 0 stream 10 [1001000, 3023000]\n"
            "GraphReplayUnit T2 device 1 stream 10 [2001000, 2003000]\n");
}

}  // namespace
}  // namespace quillmoth
