#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "relations/runtime_device_rows.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Relation rows per "policy|evidence|support|cardinality" and intervals per
// "support|scope" of the real profiles, under the program's rule set.
TEST(SampleRuntimeDevice, RelationAndIntervalCounts) {
  struct Case {
    const char* input;
    std::size_t runtime_calls;
    std::size_t device_work;
    std::map<std::string, std::size_t> relations;
    std::map<std::string, std::size_t> intervals;
    std::size_t anchor_relations;
  };
  const Case cases[] = {
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", 33, 6,
       {{"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one", 6},
        {"cuda_correlation_id|open|unmatched_runtime_call|open", 27}},
       {{"supported_ordered|same_thread", 2}, {"missing_endpoint|provider_clock_domain", 2}},
       3},
      {"nsys/gaussian-elimination.sqlite", 16393, 16386,
       {{"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one", 16386},
        {"cuda_correlation_id|open|unmatched_runtime_call|open", 7}},
       {{"supported_ordered|same_thread", 8189}},
       8190},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", 713, 550,
       {{"ascend_connection_id|direct_provider_identifier|supported_exact|one_to_one", 214},
        {"ascend_connection_id|direct_provider_identifier|supported_exact|one_to_many", 336},
        {"ascend_connection_id|open|unmatched_runtime_call|open", 477}},
       {{"missing_endpoint|provider_clock_domain", 8}, {"nonmonotonic_host_order|same_thread", 5},
        {"supported_ordered|same_thread", 182}},
       192},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::TempDir dir;
    const std::optional<std::string> path = absent.copy(dir, c.input);
    if (!path) continue;
    NativeIr profile = load_profile_of_kind(resolve_source_kind("auto", *path), *path, 1, false);
    RulePolicySet rules = testing::run_rule_set();
    build_flat_anchors(profile, rules);
    const RuntimeDeviceRows rows = build_runtime_device_rows(profile, 0);
    EXPECT_EQ(rows.runtime_calls.size(), c.runtime_calls);
    EXPECT_EQ(rows.device_work.size(), c.device_work);
    std::map<std::string, std::size_t> relations;
    for (const RuntimeDeviceRelationRow& r : rows.relations) {
      ++relations[r.match_policy + "|" + r.evidence_level + "|" + r.support_state + "|" + r.cardinality];
    }
    EXPECT_EQ(relations, c.relations);
    std::map<std::string, std::size_t> intervals;
    for (const AnchorHostIntervalRow& r : rows.anchor_host_intervals) ++intervals[r.support_state + "|" + r.scope_policy];
    EXPECT_EQ(intervals, c.intervals);
    EXPECT_EQ(rows.anchor_runtime_relations.size(), c.anchor_relations);
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
