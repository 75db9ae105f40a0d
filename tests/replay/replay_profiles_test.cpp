// The graph rows and replay verdicts of the fixture exports and of the
// graph-trace sample, as a user querying the sidecar sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "cli/input_loading.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/exact_replay_analysis.hpp"
#include "replay/graph_replay_rows.hpp"
#include "replay/replay_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {


// Loads the profile, then builds flat anchors into it with the rule set, so anchor ids are filled
// before any rows are built.
NativeIr load_anchored(const std::string& kind, const std::string& path) {
  NativeIr profile = load_profile_of_kind(kind, path, 1, false);
  RulePolicySet rules = testing::run_rule_set();
  build_flat_anchors(profile, rules);
  return profile;
}

// Writes one newline-terminated line per unit: the support status, then each reason code after a
// space. Example: a clean supported unit gives "supported\n".
std::string unit_verdicts(const ExactReplayAnalysis& analysis) {
  std::string text;
  for (const ReplayCostUnit& unit : analysis.units) {
    text += std::string(replay_unit_support_status(unit));
    for (const std::string_view code : unit.reason_codes) text += " " + std::string(code);
    text += "\n";
  }
  return text;
}

// The nsys export is expected to give three graph launches with correlation ids 100 to 102, all
// anchored, and nine body members with a graph node id.
TEST(ReplayProfiles, NsysCudaGraphExport) {
  const testing::TempDir dir;
  const NativeIr profile = load_anchored("cuda_nsys_sqlite", testing::fixture_db(dir, "nsys_cuda_graph"));

  const ExactGraphRows exact = build_exact_graph_rows(profile, "cuda_nsys_sqlite", 0);
  std::vector<std::string> launches;
  for (const ExactGraphLaunchRow& row : exact.launches) {
    launches.push_back(std::string(row.graph_provider) + " " + row.correlation_id + " " +
                       std::string(row.match_policy) + " " + std::string(row.association_policy) +
                       (row.anchor_id.empty() ? " no-anchor" : " anchored"));
  }
  EXPECT_EQ(launches, (std::vector<std::string>{
                          "cuda 100 cuda_runtime_correlation cuda_graph_node_set anchored",
                          "cuda 101 cuda_runtime_correlation cuda_graph_node_set anchored",
                          "cuda 102 cuda_runtime_correlation cuda_graph_node_set anchored"}));
  EXPECT_EQ(exact.body_members.size(), 9u);
  for (const ExactGraphBodyMemberRow& row : exact.body_members) {
    EXPECT_EQ(row.graph_provider, "cuda");
    EXPECT_GE(row.graph_node_id, 0) << row.member_id;
  }

  const GraphReplayRows replays = build_graph_replay_rows(profile, "cuda_nsys_sqlite", 0);
  ASSERT_EQ(replays.regions.size(), 13u);
  for (const AclGraphReconstructionRegionRow& row : replays.regions) EXPECT_EQ(row.graph_provider, "cuda") << row.region_id;
  // The replay row count is tied to the profile's replay units, not to a fixed number.
  EXPECT_EQ(replays.replays.size(), profile.replay_units.size());

  const ExactReplayAnalysis analysis = validate_exact_replay_units(profile);
  // These counts cover five units: three supported and two unsupported. The nine members are the
  // same ones seen as body member rows above.
  EXPECT_EQ(analysis.supported_unit_count, 3u);
  EXPECT_EQ(analysis.unsupported_unit_count, 2u);
  EXPECT_EQ(analysis.partial_unit_count, 0u);
  EXPECT_EQ(analysis.members.size(), 9u);
  EXPECT_EQ(analysis.aggregates.size(), 6u);  // the three replays' copy is one aggregate
  EXPECT_TRUE(analysis.issues.empty());
}

TEST(ReplayProfiles, AclGraphTwoGraphs) {
  const testing::TempDir dir;
  // The loader reads the stream-info database from the layout that lay_out_aclgraph_two_graphs
  // creates next to the main database.
  const NativeIr profile = load_anchored("ascend_sqlite_hot_path", testing::lay_out_aclgraph_two_graphs(dir));

  const GraphReplayRows replays = build_graph_replay_rows(profile, "ascend_sqlite_hot_path", 0);
  ASSERT_EQ(replays.replays.size(), 3u);
  std::vector<std::string> exec_ids;
  // The three replays share template 0 and have an empty correlation id. Each exec id is named
  // after its replay unit index, 0 to 2, and the raw JSON starts with the exact_replay_composition
  // reconstruction.
  for (const GraphReplayRow& row : replays.replays) {
    EXPECT_EQ(row.graph_kind, "aclgraph_graph_replay");
    EXPECT_EQ(row.graph_id, "aclgraph-template-0");
    EXPECT_EQ(row.correlation_id, "");
    EXPECT_EQ(row.raw_json.rfind("{\"reconstruction\":\"exact_replay_composition\",", 0), 0u) << row.raw_json;
    exec_ids.push_back(row.graph_exec_id);
  }
  EXPECT_EQ(exec_ids, (std::vector<std::string>{"aclgraph-replay-unit-0", "aclgraph-replay-unit-1",
                                                "aclgraph-replay-unit-2"}));
  for (const AclGraphReconstructionRegionRow& row : replays.regions) EXPECT_EQ(row.graph_provider, "aclgraph");

  const ExactGraphRows exact = build_exact_graph_rows(profile, "ascend_sqlite_hot_path", 0);
  // All six launches are aclgraph launches, and each carries an anchor id.
  ASSERT_EQ(exact.launches.size(), 6u);
  for (const ExactGraphLaunchRow& row : exact.launches) {
    EXPECT_EQ(row.graph_provider, "aclgraph");
    EXPECT_FALSE(row.anchor_id.empty()) << row.launch_id;
  }
  const ExactReplayAnalysis analysis = validate_exact_replay_units(profile);
  EXPECT_EQ(unit_verdicts(analysis), "supported\nsupported\nsupported\n");
  EXPECT_TRUE(analysis.issues.empty());
}

TEST(ReplayProfiles, GraphTraceSampleReplaysEncloseTheirKernels) {
  const testing::TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "nsys/nsight-2025.5.2-graph-trace.sqlite");
  const NativeIr profile = load_anchored("cuda_nsys_sqlite", path);

  const GraphReplayRows replays = build_graph_replay_rows(profile, "cuda_nsys_sqlite", 0);
  std::vector<std::string> rows;
  // Each row ends with the enclosed event count and the enclosed kernel count. event-39 encloses
  // one of each and event-40 two of each. Both rows share the same graph_trace_interval_overlap
  // JSON.
  for (const GraphReplayRow& row : replays.replays) {
    rows.push_back(row.graph_event_id + "|" + row.graph_kind + "|" + row.graph_id + "|" + row.graph_exec_id + "|" +
                   std::to_string(row.enclosed_event_count) + "|" + std::to_string(row.enclosed_kernel_count));
    EXPECT_EQ(row.raw_json,
              "{\"reconstruction\":\"graph_trace_interval_overlap\",\"graph_template_id\":0,"
              "\"body_sequence_hash\":4953213934188185027,\"capture_group_size\":0}");
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "event-39|cuda_graph_replay|4953213934188185027|native-graph-template-0|1|1",
                      "event-40|cuda_graph_replay|4953213934188185027|native-graph-template-0|2|2"}));
  std::vector<std::string> envelopes;
  for (const GraphEnvelopeRow& row : replays.envelopes) {
    envelopes.push_back(row.envelope_id + "|" + std::string(row.relation) + "|" + std::string(row.stream_relation));
  }
  EXPECT_EQ(envelopes, (std::vector<std::string>{"event-39-graph-envelope-1|time_overlap|cross_stream",
                                                 "event-40-graph-envelope-2|time_overlap|cross_stream",
                                                 "event-40-graph-envelope-3|time_overlap|same_stream"}));
  // This trace gives no exact graph launches. Correspondingly, both replay units below are
  // unsupported as empty_replay_unit, with no issues recorded.
  EXPECT_TRUE(build_exact_graph_rows(profile, "cuda_nsys_sqlite", 0).launches.empty());

  const ExactReplayAnalysis analysis = validate_exact_replay_units(profile);
  EXPECT_EQ(unit_verdicts(analysis), "unsupported empty_replay_unit\nunsupported empty_replay_unit\n");
  EXPECT_TRUE(analysis.issues.empty());
}

}  // namespace
}  // namespace quillmoth
