// Structure recovery and the two report trees over small profiles built
// event by event: a nested loop X (A B)x3 Y, its rows and costs, the root
// conservation check, and the fail-closed fallbacks of the grammar path.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "loop_tree/anchor_tree.hpp"
#include "loop_tree/cost_conservation.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/grammar_recovery.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "loop_tree/report_tree.hpp"
#include "structure/structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProjectionFixture;

// Kernels 100 ns long, 50 ns apart, on one device: X A B A B A B Y.
void add_nested_loop(ProjectionFixture& fixture, std::uint32_t device, std::int64_t origin) {
  const std::string names = "XABABABY";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::int64_t start = origin + static_cast<std::int64_t>(i) * 150;
    const TraceEventId event = fixture.add_event(device, start, start + 100, std::string(1, names[i]));
    fixture.add_token(0, device, start, start + 100, std::string(1, names[i]), event);
  }
}

std::vector<std::string> node_lines(const std::vector<VizNodeRow>& nodes) {
  std::vector<std::string> lines;
  for (const VizNodeRow& n : nodes) {
    lines.push_back(n.node_id + " " + n.path + " " + n.node_type + " " + n.label + " occ=" +
                    std::to_string(n.occurrence_count) + " anchors=" + std::to_string(n.anchor_count) +
                    " total=" + std::to_string(static_cast<long long>(n.total_us * 1000)) + "ns");
  }
  return lines;
}

TEST(ReportTree, NestedLoopRowsAndPooledCosts) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 1000);
  const AnalysisOptions options;
  const std::vector<DeviceStructureResult> devices = recover_device_structures(fixture.profile, options);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].stats.stop_reason, "done");
  EXPECT_TRUE(devices[0].graph.diagnostics.empty());

  const NativeReportTree tree =
      build_native_report_tree(devices[0].graph, devices[0].tokens, 0, "native_report_tree", false);
  // The root spans 1000..2150: 8 kernels of 100 ns and 7 gaps of 50 ns,
  // each gap charged to the kernel after it.
  EXPECT_EQ(node_lines(tree.nodes), (std::vector<std::string>{
                                        "node-N001 N001 Seq Seq occ=1 anchors=8 total=1150ns",
                                        "node-N002 N001/N002 Atom X occ=1 anchors=1 total=100ns",
                                        "node-N003 N001/N003 Repeat Rep x3 occ=1 anchors=6 total=900ns",
                                        "node-N004 N001/N003/N004 Atom A occ=3 anchors=3 total=450ns",
                                        "node-N005 N001/N003/N005 Atom B occ=3 anchors=3 total=450ns",
                                        "node-N006 N001/N006 Atom Y occ=1 anchors=1 total=150ns",
                                    }));
  const VizNodeRow& repeat = tree.nodes[2];
  EXPECT_EQ(repeat.repeat_count, 3u);
  EXPECT_EQ(repeat.repeat_label, "Rep x3");
  EXPECT_DOUBLE_EQ(repeat.avg_total_us, 0.9 / 3);
  ASSERT_EQ(tree.loops.size(), 1u);
  EXPECT_EQ(tree.loops[0].node_id, "node-N003");
  EXPECT_EQ(tree.loops[0].repeat_count, 3u);
  EXPECT_EQ(tree.edges.size(), 5u);
  EXPECT_EQ(tree.primary_nodes.size(), 8u);
  ASSERT_FALSE(tree.node_anchors.empty());
  bool found_context = false;
  for (const VizNodeAnchorRow& row : tree.node_anchors) found_context |= row.repeat_context == "N003#3";
  EXPECT_TRUE(found_context) << "the third iteration of the repeat names its anchors";

  const AnchorTree anchors =
      build_anchor_tree(devices[0].graph, devices[0].tokens, 0, "tree-0", "anchor_tree", false);
  ASSERT_EQ(anchors.trees.size(), 1u);
  EXPECT_EQ(anchors.trees[0].root_node_id, "node-N001");
  ASSERT_EQ(anchors.nodes.size(), tree.nodes.size());
  for (std::size_t i = 0; i < anchors.nodes.size(); ++i) {
    EXPECT_EQ(anchors.nodes[i].node_id, tree.nodes[i].node_id);
    EXPECT_DOUBLE_EQ(anchors.nodes[i].total_us, tree.nodes[i].total_us);
  }
  EXPECT_EQ(anchors.nodes[3].loop_depth, 1);
  EXPECT_EQ(anchors.edges.size(), tree.edges.size());
}

TEST(ReportTree, TwoDevicesAreRecoveredApartWithQualifiedIds) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 3, 1000);
  add_nested_loop(fixture, 1, 0);
  const LoopTreeRows rows = build_loop_tree_rows(fixture.profile, AnalysisOptions{});
  ASSERT_EQ(rows.device_stats.size(), 2u);
  EXPECT_EQ(rows.device_stats[0].device_id, 1);
  EXPECT_EQ(rows.device_stats[1].device_id, 3);
  ASSERT_EQ(rows.nodes.size(), 12u);
  EXPECT_EQ(rows.nodes[0].node_id, "node-d1-N001");
  EXPECT_EQ(rows.nodes[6].node_id, "node-d3-N001");
  EXPECT_EQ(rows.nodes[8].label, "Rep x3") << "each device finds its own loop";
  EXPECT_DOUBLE_EQ(rows.nodes[6].total_us, 1.15);
}

TEST(CostConservation, RefusesARootThatDoesNotAddUp) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 0);
  const std::vector<DeviceStructureResult> devices = recover_device_structures(fixture.profile, AnalysisOptions{});
  const StructuralOccurrenceGraph& graph = devices[0].graph;
  const std::vector<StructuralProjectionToken>& tokens = devices[0].tokens;
  const std::vector<DefinitionCostAggregate> aggregates = aggregate_definition_costs(graph, tokens, {});
  EXPECT_NO_THROW(check_structural_cost_conservation(graph, tokens, aggregates));

  std::vector<DefinitionCostAggregate> off = aggregates;
  off[0].idle_us += 0.001;
  EXPECT_EQ(message_of([&] { check_structural_cost_conservation(graph, tokens, off); }),
            "structural root wall-clock cost is not conserved");
  off = aggregates;
  off[0].anchor_count -= 1;
  EXPECT_EQ(message_of([&] { check_structural_cost_conservation(graph, tokens, off); }),
            "structural root cost does not cover every token exactly once");

  std::vector<StructuralProjectionToken> unmeasured = tokens;
  unmeasured[2].cost_measured = false;
  off[0].idle_us += 5;
  EXPECT_NO_THROW(check_structural_cost_conservation(graph, unmeasured, off))
      << "costs the projection did not measure are not checked";
}

// A clock that starts below zero still gives the root its whole span.
TEST(CostConservation, NegativeTimesKeepTheirSpans) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, -500);
  const std::vector<DeviceStructureResult> devices = recover_device_structures(fixture.profile, AnalysisOptions{});
  const NativeReportTree tree = build_native_report_tree(devices[0].graph, devices[0].tokens, 0, "v", false);
  EXPECT_DOUBLE_EQ(tree.nodes[0].total_us, 1.15);
  const std::vector<DefinitionCostAggregate> aggregates =
      aggregate_definition_costs(devices[0].graph, devices[0].tokens, {});
  EXPECT_EQ(aggregates[0].start_ns, -500);
  EXPECT_EQ(aggregates[0].end_ns, 650);
}

TEST(GrammarRecovery, FailsClosedToTheFlatGraph) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 0);
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  const NativeIr without_tokens;  // the grammar state refuses an empty TokenTable
  struct Case {
    const char* what;
    const NativeIr* profile;
    bool grammar;
    std::string stop_reason;
    std::string diagnostic;  // code, or empty
    std::size_t definitions;
  };
  const Case cases[] = {
      {"grammar on", &fixture.profile, true, "done", "", 6},
      {"grammar off", &fixture.profile, false, "disabled", "", 9},
      {"grammar fails", &without_tokens, true, "exception", "grammar_recovery_exception", 9},
  };
  for (const Case& c : cases) {
    AnalysisOptions options;
    options.loop_tree_grammar = c.grammar;
    GrammarRecoveryStats stats;
    const StructuralOccurrenceGraph graph = recover_grammar_recursive(*c.profile, options, tokens, &stats);
    EXPECT_EQ(stats.stop_reason, c.stop_reason) << c.what;
    EXPECT_EQ(stats.source_token_count, tokens.size()) << c.what;
    EXPECT_EQ(graph.diagnostics.empty() ? "" : graph.diagnostics[0].code, c.diagnostic) << c.what;
    EXPECT_EQ(graph.node_defs.size(), c.definitions) << c.what;
  }

  GrammarRecoveryStats empty_stats;
  const StructuralOccurrenceGraph empty = recover_grammar_recursive(fixture.profile, AnalysisOptions{}, {}, &empty_stats);
  EXPECT_EQ(empty_stats.stop_reason, "disabled");
  EXPECT_EQ(empty_stats.source_token_count, 0u);
  EXPECT_TRUE(empty.diagnostics.empty());
}

TEST(GrammarRecovery, PartitionModeRefusesConflictsAndPropagatesFailures) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 0);
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  AnalysisOptions options;
  options.match_rules.partition_by = "scheduler_step";
  EXPECT_EQ(message_of([&] { recover_grammar_recursive(fixture.profile, options, tokens, nullptr); }),
            "scheduler_step partition requires linked grammar projection; marked structure is not supported");
  options.step_partition_map = {{"event-0", "step-1"}};
  const NativeIr without_tokens;
  EXPECT_EQ(message_of([&] { recover_grammar_recursive(without_tokens, options, tokens, nullptr); }),
            "grammar state requires non-empty TokenTable");
  EXPECT_NO_THROW(recover_grammar_recursive(fixture.profile, options, tokens, nullptr));
}

}  // namespace
}  // namespace quillmoth
