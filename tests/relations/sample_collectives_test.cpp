/*
 * Loads sample profiles the same way the pipeline does: builds flat anchors and loop tree rows,
 * and turns them into collective matcher inputs named after their files. It then checks repeat
 * labels and the summary and member rows of build_global_collective_rows. Each test loads all of
 * its samples first and calls the skip macro before touching any result, because a missing sample
 * leaves its optional empty. Cases cover pairing across two ranks, grading changes with a world
 * size or mixed levels, a single input, and profiles that contain no collectives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "relations/collective_repeat_labels.hpp"
#include "relations/global_collective_rows.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Two ranks of one level and one rank of another, named relative to the sample store.
constexpr const char* kLevel0Rank0 = "ascend/level0_rank0_ascend_pytorch_profiler_0.db";
constexpr const char* kLevel0Rank1 = "ascend/level0_rank1_ascend_pytorch_profiler_1.db";
constexpr const char* kLevel1Rank0 = "ascend/level1_rank0_ascend_pytorch_profiler_0.db";

// A sample profile with its anchors and loop tree, as the pipeline gives it
// to the collective matcher, named after its file.
struct LoadedSample {
  // Held by pointer, so moving a LoadedSample in or out of the optional leaves the profile object
  // at the same address.
  std::unique_ptr<NativeIr> profile;
  LoopTreeRows tree;
  CollectiveTagMemberInput input;
};

// Returns nullopt when the sample cannot be copied into dir. The caller must call the skip macro
// before dereferencing the result.
std::optional<LoadedSample> load_sample(const testing::TempDir& dir, testing::AbsentSamples& absent,
                                        const char* sample, std::uint32_t db_idx, std::string db_name = "") {
  const std::optional<std::string> path = absent.copy(dir, sample);
  if (!path) return std::nullopt;
  LoadedSample loaded;
  loaded.profile = std::make_unique<NativeIr>(load_profile_of_kind(resolve_source_kind("auto", *path), *path, 1, false));
  RulePolicySet rules = testing::run_rule_set();
  // Anchors are added to the profile before the loop tree and the input rows are built from it.
  build_flat_anchors(*loaded.profile, rules);
  AnalysisOptions options;
  options.db_index = db_idx;
  options.rules = testing::run_rule_set();
  loaded.tree = build_loop_tree_rows(*loaded.profile, options);
  // Takes the text after the first '/'. For example,
  // "ascend/level0_rank0_ascend_pytorch_profiler_0.db" becomes
  // "level0_rank0_ascend_pytorch_profiler_0.db".
  const std::string file_name = std::string(sample).substr(std::string(sample).find('/') + 1);
  // A non-empty db_name replaces the file name; OneInputIsCompleteOnItsOwn uses this to name its
  // input "c.db".
  loaded.input = {db_name.empty() ? file_name : db_name,
                  db_idx,
                  0,
                  sourced_rows(build_timeline_event_rows(*loaded.profile, db_idx).events),
                  sourced_rows(build_sidecar_anchor_rows(*loaded.profile, db_idx)),
                  loaded.tree.nodes,
                  held_rows(loaded.tree.node_anchors)};
  return loaded;
}

// Each line is key|member count|status|confidence|start skew|duration skew. %.12g prints doubles
// compactly, as in 0.85 and 19.452.
std::vector<std::string> summary_lines(const GlobalCollectiveRows& rows) {
  std::vector<std::string> lines;
  for (const GlobalCollectiveSummaryRow& s : rows.summary_rows) {
    char skews[64];
    std::snprintf(skews, sizeof skews, "%.12g|%.12g", s.start_skew_us, s.duration_skew_us);
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.12g", s.confidence);
    lines.push_back(s.candidate_collective_key + "|" + std::to_string(s.member_count) + "|" + s.validation_status +
                    "|" + confidence + "|" + skews);
  }
  return lines;
}

TEST(SampleCollectives, Level0RanksPairTheirAllReduces) {
  testing::AbsentSamples absent;
  const testing::TempDir dir;
  std::optional<LoadedSample> rank0 = load_sample(dir, absent, kLevel0Rank0, 0);
  std::optional<LoadedSample> rank1 = load_sample(dir, absent, kLevel0Rank1, 1);
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);

  // Rank 0 alone yields one repeat region with its node and label.
  const std::vector<CollectiveRepeatRegion> regions = build_repeat_labels(rank0->input);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].node_id, "node-N157");
  EXPECT_EQ(regions[0].repeat_label, "M0002:c0a6001991");

  // The first config value prefixes every candidate key. With 0 as the second value, both ranks
  // make each collective complete at confidence 0.85.
  const GlobalCollectiveRows rows = build_global_collective_rows({rank0->input, rank1->input}, {"level0", 0});
  EXPECT_EQ(summary_lines(rows),
            (std::vector<std::string>{
                "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0001|2|complete|0.85|19.452|1.019",
                "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0002|2|complete|0.85|18.673|6.901",
                "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0003|2|complete|0.85|11.432|6.02"}));
  std::vector<std::string> links;
  // Each collective pairs the same anchor id and source key from both ranks, in rank order.
  for (const GlobalCollectiveMemberRow& row : rows.member_rows) {
    links.push_back(row.db_name + " " + row.anchor_id + " " + row.source_table + " " + row.source_key);
  }
  EXPECT_EQ(links, (std::vector<std::string>{
                       "level0_rank0_ascend_pytorch_profiler_0.db anchor-183 COMMUNICATION_OP 2",
                       "level0_rank1_ascend_pytorch_profiler_1.db anchor-183 COMMUNICATION_OP 2",
                       "level0_rank0_ascend_pytorch_profiler_0.db anchor-185 COMMUNICATION_OP 3",
                       "level0_rank1_ascend_pytorch_profiler_1.db anchor-185 COMMUNICATION_OP 3",
                       "level0_rank0_ascend_pytorch_profiler_0.db anchor-187 COMMUNICATION_OP 4",
                       "level0_rank1_ascend_pytorch_profiler_1.db anchor-187 COMMUNICATION_OP 4"}));
}

TEST(SampleCollectives, WorldSizeAndLevelsChangeTheGrades) {
  testing::AbsentSamples absent;
  const testing::TempDir dir;
  std::optional<LoadedSample> rank0 = load_sample(dir, absent, kLevel0Rank0, 0);
  std::optional<LoadedSample> rank1 = load_sample(dir, absent, kLevel0Rank1, 1);
  std::optional<LoadedSample> level1 = load_sample(dir, absent, kLevel1Rank0, 1);
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);

  // With 4 as the second value, the two present ranks grade each collective as partial at 0.55.
  // The two missing members are given placeholder names.
  const GlobalCollectiveRows wide = build_global_collective_rows({rank0->input, rank1->input}, {"level0", 4});
  ASSERT_EQ(wide.summary_rows.size(), 3u);
  for (const GlobalCollectiveSummaryRow& s : wide.summary_rows) {
    EXPECT_EQ(s.validation_status, "partial");
    EXPECT_DOUBLE_EQ(s.confidence, 0.55);
    EXPECT_EQ(s.missing_members, "unknown_member_1 unknown_member_2");
  }

  // Level 1 rank 0 is loaded under index 1. Its motif key differs from level 0, so all six
  // collectives stay singletons at 0.35.
  const GlobalCollectiveRows levels = build_global_collective_rows({rank0->input, level1->input}, {"levels", 0});
  std::vector<std::string> lines;
  for (const GlobalCollectiveSummaryRow& s : levels.summary_rows) {
    lines.push_back(s.pair_id + " " + s.validation_status + " " + std::to_string(s.member_count));
    EXPECT_DOUBLE_EQ(s.confidence, 0.35);
  }
  // The two levels' motifs differ, so nothing pairs across them.
  EXPECT_EQ(lines, (std::vector<std::string>{"LP_M002_01_437460 singleton 1", "LP_M002_01_437460 singleton 1",
                                             "LP_M002_01_437460 singleton 1", "LP_M002_01_c0a600 singleton 1",
                                             "LP_M002_01_c0a600 singleton 1", "LP_M002_01_c0a600 singleton 1"}));
}

// The pipeline's one input, named after its output file.
TEST(SampleCollectives, OneInputIsCompleteOnItsOwn) {
  testing::AbsentSamples absent;
  const testing::TempDir dir;
  // The name "c.db" replaces the file name, so member ids read "c.db:db00:dev0". The key prefix
  // still comes from the config name.
  std::optional<LoadedSample> rank0 = load_sample(dir, absent, kLevel0Rank0, 0, "c.db");
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const GlobalCollectiveRows rows =
      build_global_collective_rows({rank0->input}, {"level0_rank0_ascend_pytorch_profiler_0.db", 0});
  std::vector<std::string> links;
  for (const GlobalCollectiveMemberRow& row : rows.member_rows) {
    links.push_back(row.candidate_collective_key + " " + row.member_id + " " + row.validation_status);
  }
  EXPECT_EQ(links, (std::vector<std::string>{
                       "level0_rank0_ascend_pytorch_profiler_0.db:LP_M002_01_c0a600:occ_000001:allReduce:idx_0001 "
                       "c.db:db00:dev0 complete",
                       "level0_rank0_ascend_pytorch_profiler_0.db:LP_M002_01_c0a600:occ_000001:allReduce:idx_0002 "
                       "c.db:db00:dev0 complete",
                       "level0_rank0_ascend_pytorch_profiler_0.db:LP_M002_01_c0a600:occ_000001:allReduce:idx_0003 "
                       "c.db:db00:dev0 complete"}));
}

// Two .sqlite samples loaded under indexes 0 and 1. They yield no member or summary rows.
TEST(SampleCollectives, NsysProfilesHaveNoCollectives) {
  testing::AbsentSamples absent;
  const testing::TempDir dir;
  std::optional<LoadedSample> gaussian = load_sample(dir, absent, "nsys/gaussian-elimination.sqlite", 0);
  std::optional<LoadedSample> graphs = load_sample(dir, absent, "nsys/nsight-2025.5.2-graph-trace.sqlite", 1);
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const GlobalCollectiveRows rows = build_global_collective_rows({gaussian->input, graphs->input}, {"n", 0});
  EXPECT_TRUE(rows.member_rows.empty());
  EXPECT_TRUE(rows.summary_rows.empty());
}

}  // namespace
}  // namespace quillmoth
