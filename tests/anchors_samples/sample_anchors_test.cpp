#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

std::map<FlatAnchorKind, std::size_t> anchors_per_kind(const NativeIr& profile) {
  std::map<FlatAnchorKind, std::size_t> counts;
  for (const AnchorRow& anchor : profile.anchors) ++counts[anchor.anchor_kind];
  return counts;
}

// Under the program's own rule set: the Gaussian elimination's 8190 kernels
// are its exec anchors, its synchronisations and copies are not; each Ascend
// rank has its four all-reduce operations as collectives, their HCCL tasks
// folded into them.
TEST(SampleAnchors, AnchorsPerKind) {
  struct Case {
    const char* sample;
    std::map<FlatAnchorKind, std::size_t> kinds;
  };
  const Case cases[] = {
      {"nsys/gaussian-elimination.sqlite", {{FlatAnchorKind::exec, 8190}}},
      // The two graph launches of the graph trace are replay units: one anchor each.
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", {{FlatAnchorKind::exec, 3}, {FlatAnchorKind::graph_template, 2}}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
       {{FlatAnchorKind::exec, 192}, {FlatAnchorKind::collective, 4}}},
      {"ascend/level0_rank1_ascend_pytorch_profiler_1.db",
       {{FlatAnchorKind::exec, 192}, {FlatAnchorKind::collective, 4}}},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db",
       {{FlatAnchorKind::exec, 192}, {FlatAnchorKind::collective, 4}}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::optional<NativeIr> loaded = testing::loaded_sample(dir, c.sample, absent);
    if (!loaded) continue;
    NativeIr& profile = *loaded;
    RulePolicySet rules = testing::run_rule_set();
    build_flat_anchors(profile, rules);
    EXPECT_EQ(anchors_per_kind(profile), c.kinds) << c.sample;
    EXPECT_EQ(profile.tokens.size(), profile.anchors.size()) << c.sample;
    EXPECT_TRUE(profile.protected_intervals.empty()) << c.sample;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// In host-launch order the Ascend tokens pair with their CANN "launch"
// calls and stay one per anchor; Nsight exports have no such calls.
TEST(SampleAnchors, HostLaunchOrderIsAPermutation) {
  struct Case {
    const char* sample;
    bool pairs;
  };
  const Case cases[] = {
      {"nsys/gaussian-elimination.sqlite", false},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", true},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", true},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::optional<NativeIr> loaded = testing::loaded_sample(dir, c.sample, absent);
    if (!loaded) continue;
    NativeIr& profile = *loaded;
    RulePolicySet rules = testing::run_rule_set();
    rules.pair_host_launches = true;
    build_flat_anchors(profile, rules);
    ASSERT_EQ(profile.tokens.size(), profile.anchors.size()) << c.sample;
    std::vector<bool> seen(profile.anchors.size(), false);
    std::size_t paired = 0;
    for (std::size_t i = 0; i < profile.tokens.size(); ++i) {
      const TokenRow& token = profile.tokens[i];
      EXPECT_EQ(token.sequence_index, i) << c.sample;
      ASSERT_LT(token.anchor_id.value, seen.size()) << c.sample;
      EXPECT_FALSE(seen[token.anchor_id.value]) << c.sample << ": anchor " << token.anchor_id.value << " twice";
      seen[token.anchor_id.value] = true;
      if (token.host_runtime_call_id.valid()) ++paired;
    }
    EXPECT_EQ(paired > 0, c.pairs) << c.sample << ": " << paired << " paired tokens";
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
