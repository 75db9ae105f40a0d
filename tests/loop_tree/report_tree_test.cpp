// Structure recovery and the two report trees over small profiles built
// event by event: a nested loop X (A B)x3 Y, its rows and costs, the root
// conservation check, and the fail-closed fallbacks of the grammar path.
#include <gtest/gtest.h>

#include <functional>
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
    // Each kernel starts 150 ns after the previous one: 100 ns of kernel and a 50 ns gap. With
    // origin 1000 the eighth kernel (Y, i = 7) starts at 2050 and ends at 2150.
    const std::int64_t start = origin + static_cast<std::int64_t>(i) * 150;
    // The token below repeats its event's device, span and one-letter name, and links back to the
    // event through the id returned here.
    const TraceEventId event = fixture.add_event(device, start, start + 100, std::string(1, names[i]));
    fixture.add_token(0, device, start, start + 100, std::string(1, names[i]), event);
  }
}

// The nested loop at 1000 ns, recovered under the default options.
std::vector<DeviceStructureResult> recovered_nested_loop() {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 1000);
  // AnalysisOptions{} is default-constructed, so the grammar path runs under its default settings.
  return recover_device_structures(fixture.profile, AnalysisOptions{});
}

// Formats each node as one comparable line: id, path, type, label, occurrence and anchor counts,
// and total_us turned into ns by multiplying by 1000. The cast to long long drops any fraction, so
// 1.15 µs prints as 1150ns.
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
  // A stop reason of "done" with no diagnostics means the grammar path completed and nothing fell
  // back.
  EXPECT_EQ(devices[0].stats.stop_reason, "done");
  EXPECT_TRUE(devices[0].graph.diagnostics.empty());

  // Report rows are built for database index 0 under the view name "native_report_tree".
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
  // Nodes come in preorder, so index 2 is N003, the repeat.
  const VizNodeRow& repeat = tree.nodes[2];
  EXPECT_EQ(repeat.repeat_count, 3u);
  EXPECT_EQ(repeat.repeat_label, "Rep x3");
  // The average is per iteration: 0.9 µs in total over 3 repeats is 0.3 µs.
  EXPECT_DOUBLE_EQ(repeat.avg_total_us, 0.9 / 3);
  ASSERT_EQ(tree.loops.size(), 1u);
  EXPECT_EQ(tree.loops[0].node_id, "node-N003");
  EXPECT_EQ(tree.loops[0].repeat_count, 3u);
  // Five edges, the same as the number of nodes below the root.
  EXPECT_EQ(tree.edges.size(), 5u);
  // One primary-node row for each of the eight kernels' anchors, as the next test lists.
  EXPECT_EQ(tree.primary_nodes.size(), 8u);
  ASSERT_FALSE(tree.node_anchors.empty());
  bool found_context = false;
  // The repeat context is written as the repeat's local id, '#', and the 1-based iteration.
  for (const VizNodeAnchorRow& row : tree.node_anchors) found_context |= row.repeat_context == "N003#3";
  EXPECT_TRUE(found_context) << "the third iteration of the repeat names its anchors";

  // The anchor tree is built from the same graph and tokens, with its own tree id "tree-0".
  const AnchorTree anchors =
      build_anchor_tree(devices[0].graph, devices[0].tokens, 0, "tree-0", "anchor_tree", false);
  ASSERT_EQ(anchors.trees.size(), 1u);
  EXPECT_EQ(anchors.trees[0].root_node_id, "node-N001");
  // The two trees must agree index by index on node ids and totals, so both builders share one
  // node order and one cost model.
  ASSERT_EQ(anchors.nodes.size(), tree.nodes.size());
  for (std::size_t i = 0; i < anchors.nodes.size(); ++i) {
    EXPECT_EQ(anchors.nodes[i].node_id, tree.nodes[i].node_id);
    EXPECT_DOUBLE_EQ(anchors.nodes[i].total_us, tree.nodes[i].total_us);
  }
  // Index 3 is N004 (atom A), inside one repeat, so its loop depth is 1.
  EXPECT_EQ(anchors.nodes[3].loop_depth, 1);
  EXPECT_EQ(anchors.edges.size(), tree.edges.size());
}

// The node-anchor rows walk every coverage row in order, numbering the
// anchors of each; an anchor's primary node is the first atom holding it.
TEST(ReportTree, NodeAnchorAndPrimaryNodeRowsOfTheNestedLoop) {
  const std::vector<DeviceStructureResult> devices = recovered_nested_loop();
  ASSERT_EQ(devices.size(), 1u);
  // Database index 2 is used here, so the checks below show that each row carries the index passed
  // in.
  const NativeReportTree tree =
      build_native_report_tree(devices[0].graph, devices[0].tokens, 2, "native_report_tree", false);

  std::vector<std::string> anchors;
  for (const VizNodeAnchorRow& row : tree.node_anchors) {
    anchors.push_back(row.node_id + " " + row.anchor_id + " occ=" + std::to_string(row.occurrence_idx) + " #" +
                      std::to_string(row.anchor_order) + " " + row.coverage_kind + " [" + row.repeat_context + "] self=" +
                      std::to_string(static_cast<long long>(row.self_us * 1000)) + "ns");
  }
  // Rows group by coverage node: the root's eight body rows, X's self row, the repeat's six body
  // rows, then the A and B self rows in time order. The numbering after '#' restarts for each
  // coverage row. Only self rows hold cost, and that cost is the kernel's own 100 ns; the 50 ns
  // gaps that go into totals do not appear here.
  EXPECT_EQ(anchors, (std::vector<std::string>{
                         "node-N001 anchor-0 occ=1 #1 body [] self=0ns",
                         "node-N001 anchor-1 occ=1 #2 body [] self=0ns",
                         "node-N001 anchor-2 occ=1 #3 body [] self=0ns",
                         "node-N001 anchor-3 occ=1 #4 body [] self=0ns",
                         "node-N001 anchor-4 occ=1 #5 body [] self=0ns",
                         "node-N001 anchor-5 occ=1 #6 body [] self=0ns",
                         "node-N001 anchor-6 occ=1 #7 body [] self=0ns",
                         "node-N001 anchor-7 occ=1 #8 body [] self=0ns",
                         "node-N002 anchor-0 occ=1 #1 self [] self=100ns",
                         "node-N003 anchor-1 occ=1 #1 body [] self=0ns",
                         "node-N003 anchor-2 occ=1 #2 body [] self=0ns",
                         "node-N003 anchor-3 occ=1 #3 body [] self=0ns",
                         "node-N003 anchor-4 occ=1 #4 body [] self=0ns",
                         "node-N003 anchor-5 occ=1 #5 body [] self=0ns",
                         "node-N003 anchor-6 occ=1 #6 body [] self=0ns",
                         "node-N004 anchor-1 occ=1 #1 self [N003#1] self=100ns",
                         "node-N005 anchor-2 occ=1 #1 self [N003#1] self=100ns",
                         "node-N004 anchor-3 occ=2 #1 self [N003#2] self=100ns",
                         "node-N005 anchor-4 occ=2 #1 self [N003#2] self=100ns",
                         "node-N004 anchor-5 occ=3 #1 self [N003#3] self=100ns",
                         "node-N005 anchor-6 occ=3 #1 self [N003#3] self=100ns",
                         "node-N006 anchor-7 occ=1 #1 self [] self=100ns",
                     }));
  for (const VizNodeAnchorRow& row : tree.node_anchors) {
    EXPECT_EQ(row.db_idx, 2);
    EXPECT_EQ(row.view_name, "native_report_tree");
  }

  std::vector<std::string> primary;
  for (const AnchorPrimaryNodeRow& row : tree.primary_nodes) {
    primary.push_back(row.anchor_id + " " + row.node_id + " " + row.reason);
    EXPECT_EQ(row.db_idx, 2);
    EXPECT_EQ(row.view_name, "native_report_tree");
  }
  // Every anchor's primary node is the atom over its kernel: X, then A and B in turn, then Y. Each
  // has the reason atom_leaf.
  EXPECT_EQ(primary, (std::vector<std::string>{
                         "anchor-0 node-N002 atom_leaf",
                         "anchor-1 node-N004 atom_leaf",
                         "anchor-2 node-N005 atom_leaf",
                         "anchor-3 node-N004 atom_leaf",
                         "anchor-4 node-N005 atom_leaf",
                         "anchor-5 node-N004 atom_leaf",
                         "anchor-6 node-N005 atom_leaf",
                         "anchor-7 node-N006 atom_leaf",
                     }));
}

// Each definition placed at its first occurrence: parent, order among its
// siblings (from 1; the root's is 0), and the number of repeats on its way
// up (its own included).
TEST(AnchorTree, NodePlacementAndLoopDepthOfTheNestedLoop) {
  const std::vector<DeviceStructureResult> devices = recovered_nested_loop();
  ASSERT_EQ(devices.size(), 1u);
  // Same arguments as the anchor tree in the first test, so these rows place the nodes that test
  // compared.
  const AnchorTree tree = build_anchor_tree(devices[0].graph, devices[0].tokens, 0, "tree-0", "anchor_tree", false);

  std::vector<std::string> nodes;
  for (const SemanticNodeRow& n : tree.nodes) {
    nodes.push_back(n.local_node_id + " parent=" + n.parent_node_id + "/" + n.parent_local_node_id + " pre=" +
                    std::to_string(n.preorder_idx) + " sib=" + std::to_string(n.sibling_order) + " depth=" +
                    std::to_string(n.depth) + " loop_depth=" + std::to_string(n.loop_depth) + " " + n.node_type +
                    "/" + n.semantic_kind);
  }
  // The root has empty parent fields and sibling order 0. The repeat N003 counts itself, so its
  // loop depth is 1, and its atoms inherit 1. Y, back under the root, returns to 0.
  EXPECT_EQ(nodes, (std::vector<std::string>{
                       "N001 parent=/ pre=0 sib=0 depth=0 loop_depth=0 Seq/seq",
                       "N002 parent=node-N001/N001 pre=1 sib=1 depth=1 loop_depth=0 Atom/atom",
                       "N003 parent=node-N001/N001 pre=2 sib=2 depth=1 loop_depth=1 Repeat/repeat",
                       "N004 parent=node-N003/N003 pre=3 sib=1 depth=2 loop_depth=1 Atom/atom",
                       "N005 parent=node-N003/N003 pre=4 sib=2 depth=2 loop_depth=1 Atom/atom",
                       "N006 parent=node-N001/N001 pre=5 sib=3 depth=1 loop_depth=0 Atom/atom",
                   }));
}

// A repeat inside a repeat: the inner atoms count both loops.
TEST(AnchorTree, LoopDepthCountsEveryEnclosingRepeat) {
  ProjectionFixture fixture;
  // (A A B)x2 Y: the inner run A A folds into a repeat inside the outer one.
  const std::string names = "AABAABY";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The same 150 ns spacing as add_nested_loop, but from time 0.
    const std::int64_t start = static_cast<std::int64_t>(i) * 150;
    const TraceEventId event = fixture.add_event(0, start, start + 100, std::string(1, names[i]));
    fixture.add_token(0, 0, start, start + 100, std::string(1, names[i]), event);
  }
  const std::vector<DeviceStructureResult> devices = recover_device_structures(fixture.profile, AnalysisOptions{});
  ASSERT_EQ(devices.size(), 1u);
  const AnchorTree tree = build_anchor_tree(devices[0].graph, devices[0].tokens, 0, "tree-0", "anchor_tree", false);
  std::vector<std::string> depths;
  for (const SemanticNodeRow& n : tree.nodes) {
    depths.push_back(n.path + " " + n.label + " loop_depth=" + std::to_string(n.loop_depth));
  }
  // The outer Rep x2 (N002) covers A A B, and the inner Rep x2 (N003) covers A A. Atom A under
  // both repeats has loop depth 2, and B, under the outer one only, has 1.
  EXPECT_EQ(depths, (std::vector<std::string>{
                        "N001 Seq loop_depth=0",
                        "N001/N002 Rep x2 loop_depth=1",
                        "N001/N002/N003 Rep x2 loop_depth=2",
                        "N001/N002/N003/N004 A loop_depth=2",
                        "N001/N002/N005 B loop_depth=1",
                        "N001/N006 Y loop_depth=0",
                    }));
}

// The tree row says how the structure was found and whether auxiliary
// events were attributed.
TEST(AnchorTree, TreeRowStatusWordAndAuxiliaryAttribution) {
  const std::vector<DeviceStructureResult> devices = recovered_nested_loop();
  ASSERT_EQ(devices.size(), 1u);
  // One slot with no link, to show that a slot alone does not count as attribution.
  AnchorWindows slots_only;
  slots_only.aux_slots.push_back({});
  AnchorWindows linked;
  AuxLinkRow link;
  link.anchor_id = "anchor-3";
  // A single link on anchor-3 of 0.25 µs is enough to change the attribution word.
  link.aux_dur_us = 0.25;
  linked.aux_links.push_back(link);
  struct Case {
    const char* what;
    const AnchorWindows* windows;
    const char* attribution;
  };
  // A default AnchorWindows holds neither slots nor links.
  const AnchorWindows none;
  const Case cases[] = {
      {"no windows", &none, "none"},
      {"slots but no links", &slots_only, "none"},
      {"one link", &linked, "native_aux_attribution"},
  };
  for (const Case& c : cases) {
    // This overload also takes the aux links, indexed by anchor; the other arguments match the
    // earlier calls.
    const AnchorTree tree = build_anchor_tree(devices[0].graph, devices[0].tokens,
                                              index_aux_links_by_anchor(*c.windows), 0, "tree-0", "anchor_tree", false);
    ASSERT_EQ(tree.trees.size(), 1u) << c.what;
    // Only the case with a link yields "native_aux_attribution". Slots without links give "none",
    // as no windows do.
    EXPECT_EQ(tree.trees[0].auxiliary_attribution, c.attribution) << c.what;
    // The recovered graph has no diagnostics, so the discovery word is the one an empty diagnostic
    // list gets in the next test, whatever the windows hold.
    EXPECT_EQ(tree.trees[0].macro_discovery, "native_report_tree_complete") << c.what;
  }
}

// The status word follows the graph's diagnostic codes.
TEST(AnchorTree, RecoveryStatusWordOfEachDiagnosticMix) {
  struct Case {
    std::vector<std::string> codes;
    const char* status;
  };
  // The rules the table pins: a model code only counts next to model_structure_explicit, which
  // alone gives "explicit" and with unmatched_end or ambiguous gives "partial".
  // protected_replay_unsupported overrides explicit and rejected. An exception code overrides
  // every other code in its row. rejected plus the size-limit code means the flat fallback. A code
  // that only begins with a known code, like "..._rejected_later", is ignored, so codes must match
  // whole.
  const Case cases[] = {
      {{}, "native_report_tree_complete"},
      {{"model_structure_explicit"}, "model_rules_explicit"},
      {{"model_structure_explicit", "model_unit_unmatched_end"}, "model_rules_partial"},
      {{"model_composition_ambiguous", "model_structure_explicit"}, "model_rules_partial"},
      {{"model_unit_unmatched_end"}, "native_report_tree_complete"},
      {{"model_structure_explicit", "model_structure_protected_replay_unsupported"},
       "model_rules_unsupported_protected_replay"},
      {{"grammar_recovery_rejected", "model_structure_protected_replay_unsupported"},
       "model_rules_unsupported_protected_replay"},
      {{"grammar_partial_sequence_too_large_for_full_pair_discovery"}, "native_report_tree_partial_size_limit"},
      {{"grammar_recovery_rejected", "grammar_partial_sequence_too_large_for_full_pair_discovery"},
       "native_report_tree_flat_fallback_rejected"},
      {{"other", "grammar_recovery_exception", "grammar_recovery_rejected"},
       "native_report_tree_flat_fallback_exception"},
      {{"grammar_recovery_rejected_later", "model_unitless"}, "native_report_tree_complete"},
  };
  for (const Case& c : cases) {
    std::vector<StructuralDiagnostic> diagnostics;
    std::string joined;
    for (const std::string& code : c.codes) {
      // The entries differ only in code; level and message are the same for each.
      diagnostics.push_back({1, code, "message"});
      // Collects the codes into one string so a failing case names its mix.
      joined += code + " ";
    }
    EXPECT_EQ(structure_recovery_status(diagnostics), c.status) << joined;
  }
}

TEST(ReportTree, TwoDevicesAreRecoveredApartWithQualifiedIds) {
  ProjectionFixture fixture;
  // Device 3 is added before device 1, and at a different origin, so the order of the rows cannot
  // come from insertion.
  add_nested_loop(fixture, 3, 1000);
  add_nested_loop(fixture, 1, 0);
  const LoopTreeRows rows = build_loop_tree_rows(fixture.profile, AnalysisOptions{});
  ASSERT_EQ(rows.device_stats.size(), 2u);
  // Stats come out in ascending device id, 1 then 3.
  EXPECT_EQ(rows.device_stats[0].device_id, 1);
  EXPECT_EQ(rows.device_stats[1].device_id, 3);
  // Six nodes per device, with device 1's first.
  ASSERT_EQ(rows.nodes.size(), 12u);
  // Node ids are prefixed with "d<device>-" so the two trees do not collide.
  EXPECT_EQ(rows.nodes[0].node_id, "node-d1-N001");
  EXPECT_EQ(rows.nodes[6].node_id, "node-d3-N001");
  // Index 8 is device 3's third node, its repeat, found separately from device 1's.
  EXPECT_EQ(rows.nodes[8].label, "Rep x3") << "each device finds its own loop";
  // Index 6 is device 3's root: 1000..2150 ns, 1.15 µs.
  EXPECT_DOUBLE_EQ(rows.nodes[6].total_us, 1.15);
}

TEST(CostConservation, RefusesARootThatDoesNotAddUp) {
  ProjectionFixture fixture;
  add_nested_loop(fixture, 0, 0);
  const std::vector<DeviceStructureResult> devices = recover_device_structures(fixture.profile, AnalysisOptions{});
  const StructuralOccurrenceGraph& graph = devices[0].graph;
  const std::vector<StructuralProjectionToken>& tokens = devices[0].tokens;
  // aggregates[0] is the root, whose numbers the check compares with the tokens.
  const std::vector<DefinitionCostAggregate> aggregates = aggregate_definition_costs(graph, tokens, {});
  EXPECT_NO_THROW(check_structural_cost_conservation(graph, tokens, aggregates));

  std::vector<DefinitionCostAggregate> off = aggregates;
  // An extra 0.001 µs of idle time is enough to break the wall-clock equality.
  off[0].idle_us += 0.001;
  EXPECT_EQ(message_of([&] { check_structural_cost_conservation(graph, tokens, off); }),
            "structural root wall-clock cost is not conserved");
  // Reset from the good aggregates, so each damaged copy carries one fault at a time.
  off = aggregates;
  // One anchor short: the root no longer covers all eight tokens once each.
  off[0].anchor_count -= 1;
  EXPECT_EQ(message_of([&] { check_structural_cost_conservation(graph, tokens, off); }),
            "structural root cost does not cover every token exactly once");

  std::vector<StructuralProjectionToken> unmeasured = tokens;
  unmeasured[2].cost_measured = false;
  // off still carries the missing anchor from the step above, plus 5 µs of extra idle time. With
  // token 2 unmeasured, the call still raises neither fault.
  off[0].idle_us += 5;
  EXPECT_NO_THROW(check_structural_cost_conservation(graph, unmeasured, off))
      << "costs the projection did not measure are not checked";
}

// A clock that starts below zero still gives the root its whole span.
TEST(CostConservation, NegativeTimesKeepTheirSpans) {
  ProjectionFixture fixture;
  // Origin -500: the last kernel ends at -500 + 7 × 150 + 100 = 650, which is a 1150 ns span.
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
  // Tokens are built from the real profile and given to every case, even when the profile passed
  // alongside is empty.
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  // The grammar state needs tokens in the profile, so this empty profile makes it fail.
  const NativeIr without_tokens;  // the grammar state refuses an empty TokenTable
  struct Case {
    const char* what;
    const NativeIr* profile;
    bool grammar;
    std::string stop_reason;
    std::string diagnostic;  // code, or empty
    std::size_t definitions;
  };
  // With the grammar on, there are six definitions, one per node of the recovered tree. Turning it
  // off or making it fail both leave the same nine-definition flat graph. Only the failure adds a
  // diagnostic and the "exception" stop reason.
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
    // The source count comes from the token list passed in, so it is set even when the grammar
    // fails or is off.
    EXPECT_EQ(stats.source_token_count, tokens.size()) << c.what;
    EXPECT_EQ(graph.diagnostics.empty() ? "" : graph.diagnostics[0].code, c.diagnostic) << c.what;
    EXPECT_EQ(graph.node_defs.size(), c.definitions) << c.what;
  }

  GrammarRecoveryStats empty_stats;
  // An empty token list with the grammar on stops as "disabled" and leaves no diagnostic, so empty
  // input is not a failure.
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
  // A scheduler_step partition with no step map throws outright instead of leaving a diagnostic.
  options.match_rules.partition_by = "scheduler_step";
  EXPECT_EQ(message_of([&] { recover_grammar_recursive(fixture.profile, options, tokens, nullptr); }),
            "scheduler_step partition requires linked grammar projection; marked structure is not supported");
  // A step map lets the partition path go on to the grammar state.
  options.step_partition_map = {{"event-0", "step-1"}};
  const NativeIr without_tokens;
  // In partition mode the empty-profile error reaches the caller as the same message. The earlier
  // test with default options turned it into a diagnostic instead.
  EXPECT_EQ(message_of([&] { recover_grammar_recursive(without_tokens, options, tokens, nullptr); }),
            "grammar state requires non-empty TokenTable");
  // A null stats pointer is accepted.
  EXPECT_NO_THROW(recover_grammar_recursive(fixture.profile, options, tokens, nullptr));
}

// The notes a fallen-back or limited recovery leaves on the graph, code and
// message as the report and the anchor tree read them.
TEST(GrammarRecovery, DiagnosticsOfLimitedAndRefusedRecoveries) {
  ProjectionFixture plain;
  add_nested_loop(plain, 0, 0);
  ProjectionFixture replayed;
  add_nested_loop(replayed, 0, 0);
  // A protected interval over tokens and anchors 1..2, marking an exact replay unit that marker
  // rules must not reinterpret.
  replayed.profile.protected_intervals.append(ProtectedIntervalRow{.kind = ProtectedIntervalKind::unknown,
                                                                   .boundary_policy = IntervalBoundaryPolicy::no_cross,
                                                                   .first_token_id = TokenId{1},
                                                                   .last_token_id = TokenId{2},
                                                                   .first_anchor_id = AnchorId{1},
                                                                   .last_anchor_id = AnchorId{2}});
  const NativeIr without_tokens;
  // Marker rules use unit "layer", beginning at A and ending at B.
  MarkedStructureRules markers;
  markers.unit_id = "layer";
  markers.begin = "A";
  markers.end = "B";
  struct Case {
    const char* what;
    const NativeIr* profile;
    const ProjectionFixture* tokens_of;
    bool marked;
    std::uint64_t full_discovery_cap;
    std::string stop_reason;
    std::vector<std::string> diagnostics;  // "code: message"
  };
  // A cap of 1 is below the eight-token sequence, so pair discovery is skipped while run folding
  // stays. The "refused" case pairs an empty profile with the plain fixture's tokens.
  const Case cases[] = {
      {"marker rules over exact replays", &replayed.profile, &replayed, true, 5000000, "done",
       {"model_structure_protected_replay_unsupported: Model marker rules cannot reinterpret exact protected replay "
        "units"}},
      {"pair discovery over the cap", &plain.profile, &plain, false, 1, "sequence_too_large_for_full_pair_discovery",
       {"grammar_partial_sequence_too_large_for_full_pair_discovery: exact run folding was retained, but pair "
        "discovery was skipped because the live sequence exceeded full_discovery_cap"}},
      {"grammar state refused", &without_tokens, &plain, false, 5000000, "exception",
       {"grammar_recovery_exception: recursive grammar recovery failed closed: grammar state requires non-empty "
        "TokenTable"}},
  };
  for (const Case& c : cases) {
    AnalysisOptions options;
    options.full_discovery_cap = c.full_discovery_cap;
    // Marker rules are set only for the marked case; the others keep the default model structure.
    if (c.marked) options.model_structure = markers;
    const std::vector<StructuralProjectionToken> tokens = build_structural_projection(c.tokens_of->profile);
    GrammarRecoveryStats stats;
    const StructuralOccurrenceGraph graph = recover_grammar_recursive(*c.profile, options, tokens, &stats);
    std::vector<std::string> diagnostics;
    for (const StructuralDiagnostic& d : graph.diagnostics) {
      // Every diagnostic of these recoveries is written at level 1.
      EXPECT_EQ(d.level, 1) << c.what;
      diagnostics.push_back(d.code + ": " + d.message);
    }
    EXPECT_EQ(diagnostics, c.diagnostics) << c.what;
    EXPECT_EQ(stats.stop_reason, c.stop_reason) << c.what;
  }
}

// Marker rules over exact replays give the structure the run would have
// without them.
TEST(GrammarRecovery, MarkerRulesStepAsideForExactReplays) {
  ProjectionFixture replayed;
  add_nested_loop(replayed, 0, 0);
  // Kind and boundary policy are left at their defaults here; the interval still counts as an
  // exact replay.
  replayed.profile.protected_intervals.append(ProtectedIntervalRow{.first_token_id = TokenId{1},
                                                                   .last_token_id = TokenId{2},
                                                                   .first_anchor_id = AnchorId{1},
                                                                   .last_anchor_id = AnchorId{2}});
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(replayed.profile);
  AnalysisOptions marked;
  marked.model_structure.unit_id = "layer";
  marked.model_structure.begin = "X";
  marked.model_structure.end = "Y";
  // Markers X and Y would span the whole run, but the replay makes them step aside.
  const StructuralOccurrenceGraph with_markers = recover_grammar_recursive(replayed.profile, marked, tokens, nullptr);
  const StructuralOccurrenceGraph without = recover_grammar_recursive(replayed.profile, AnalysisOptions{}, tokens, nullptr);
  EXPECT_EQ(testing::shape_of(with_markers), testing::shape_of(without));
  // The only difference is one extra diagnostic, added last.
  ASSERT_EQ(with_markers.diagnostics.size(), without.diagnostics.size() + 1);
  EXPECT_EQ(with_markers.diagnostics.back().code, "model_structure_protected_replay_unsupported");

  // Clearing the intervals while reusing the same tokens lets the markers reshape the structure.
  replayed.profile.protected_intervals = {};
  const StructuralOccurrenceGraph unit = recover_grammar_recursive(replayed.profile, marked, tokens, nullptr);
  EXPECT_NE(testing::shape_of(unit), testing::shape_of(without)) << "without exact replays the markers hold";
}

// With several devices each device's pass checks every token and protected
// interval of the profile; a broken one fails the whole call.
TEST(DeviceStructures, PerDeviceChecksFailWithTheirMessages) {
  const auto two_devices = [] {
    ProjectionFixture fixture;
    add_nested_loop(fixture, 0, 0);
    // Device 1 starts at 5000, after device 0's last kernel ends at 1150. The cases below take
    // token ids 0 to 7 for device 0 and 8 to 15 for device 1.
    add_nested_loop(fixture, 1, 5000);
    return fixture;
  };
  const auto interval = [](std::uint32_t first, std::uint32_t last) {
    // Token and anchor ids of the interval use the same numbers.
    return ProtectedIntervalRow{.first_token_id = TokenId{first}, .last_token_id = TokenId{last},
                                .first_anchor_id = AnchorId{first}, .last_anchor_id = AnchorId{last}};
  };
  struct Case {
    const char* what;
    std::function<void(NativeIr&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"a last device-1 token whose anchor is on device 0",
       [](NativeIr& p) {
         // Anchor 0 belongs to device 0; the copy keeps that device.
         AnchorRow anchor = p.anchors.at(AnchorId{0});
         const AnchorId id = p.anchors.append(anchor);
         // The token claims device 1 but points at a device-0 anchor. It starts at 9000, after
         // device 1's kernels, and its sequence index is the current token count, so it comes
         // last.
         p.tokens.append({.anchor_id = id,
                          .symbol = anchor.symbol,
                          .device_id = 1,
                          .sequence_index = static_cast<std::uint32_t>(p.tokens.size()),
                          .start_ns = 9000,
                          .end_ns = 9100});
       },
       "TokenRow device_id disagrees with its AnchorRow device_id"},
      {"an inverted interval", [&](NativeIr& p) { p.protected_intervals.append(interval(3, 2)); },
       "protected interval has an inverted token span"},
      {"an interval past the last token", [&](NativeIr& p) { p.protected_intervals.append(interval(14, 16)); },
       "protected interval references an out-of-range token"},
      {"an interval from device 0 into device 1", [&](NativeIr& p) { p.protected_intervals.append(interval(6, 9)); },
       "protected interval spans devices; cross-device replay units are unsupported in the structural projection"},
  };
  for (const Case& c : cases) {
    ProjectionFixture fixture = two_devices();
    c.damage(fixture.profile);
    // message_of returns the text of what the call throws. A single damaged row fails recovery for
    // both devices.
    EXPECT_EQ(message_of([&] { recover_device_structures(fixture.profile, AnalysisOptions{}); }), c.message) << c.what;
  }
  ProjectionFixture fine = two_devices();
  // Tokens 9 and 10 both lie on device 1, so the interval is valid and recovery yields both
  // devices.
  fine.profile.protected_intervals.append(interval(9, 10));
  EXPECT_EQ(recover_device_structures(fine.profile, AnalysisOptions{}).size(), 2u)
      << "an interval within device 1 is mapped onto that device's tokens";
}

}  // namespace
}  // namespace quillmoth
