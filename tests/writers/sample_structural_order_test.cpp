#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/sample_profiles.hpp"
#include "writers/structural_order_writer.hpp"

namespace quillmoth {
namespace {

// The order basis of the real profiles' tokens in both structural orders:
// only host-launch order pairs tokens with the runtime calls that launched
// them, the rest fall back to the device order.
TEST(SampleStructuralOrder, OrderBasisCounts) {
  struct Case {
    const char* input;
    bool host_launch_order;
    std::vector<std::string> counts;  // "order_basis|tokens"
  };
  const Case cases[] = {
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", false, {"device|5"}},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", true, {"device_fallback|5"}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", false, {"device|196"}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", true,
       {"device_fallback|42", "host_launch_single_thread|154"}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.host_launch_order ? " host-launch" : " device"));
    const testing::TempDir dir;
    std::optional<NativeIr> profile = testing::loaded_sample(dir, c.input, absent);
    if (!profile) continue;
    RulePolicySet rules = testing::run_rule_set();
    rules.pair_host_launches = c.host_launch_order;
    build_flat_anchors(*profile, rules);
    const std::string path = dir.file("out.db");
    write_structural_order(path, *profile, c.host_launch_order);
    EXPECT_EQ(testing::query_rows(path, "SELECT order_basis, COUNT(*) FROM quillmoth_structural_order GROUP BY 1 "
                                        "ORDER BY 1"),
              c.counts);
    EXPECT_EQ(testing::query_rows(path, "SELECT MIN(structural_idx) FROM quillmoth_structural_order"),
              std::vector<std::string>{"1"});
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
