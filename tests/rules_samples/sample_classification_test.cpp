#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "anchors/task_signal_observation.hpp"
#include "cli/input_loading.hpp"
#include "rules/signal_classifier.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

// The per-role task counts of each real profile under the shipped ruleset.
// Ascend: compute kernels (KERNEL_AIVEC, KERNEL_AICORE, AI_CORE, MIX_AIV,
// STARS_COMMON) and the SDMA transfers of the HCCL all-reduces are anchors,
// MEMCPY_ASYNC is auxiliary, notifies (Notify Wait, Write Value), stream
// events and profiler markers are transparent. Nsight: kernels are anchors,
// memory copies auxiliary, runtime calls, synchronisations and CUDA events
// transparent. No task is left to the fallback.
TEST(SampleClassification, EveryTaskOfTheSamplesGetsADeliberateRole) {
  struct Case {
    const char* sample;
    const char* source_kind;
    std::size_t anchor;
    std::size_t auxiliary;
    std::size_t transparent;
  };
  const Case cases[] = {
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", "auto", 276, 24, 250},
      {"ascend/level0_rank1_ascend_pytorch_profiler_1.db", "auto", 276, 24, 250},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", "auto", 276, 24, 252},
      {"nsys/gaussian-elimination.sqlite", "cuda_nsys_sqlite", 8190, 6, 24583},
      // Its two CUDA events were not timed (timestamp 0) and load as no task.
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", "cuda_nsys_sqlite", 3, 1, 35},
  };
  const std::string shipped = std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + kDefaultClassificationRulesFile;
  setenv(kClassificationRulesVariable, shipped.c_str(), 1);
  const SignalPolicy policy = load_default_signal_ruleset("");
  unsetenv(kClassificationRulesVariable);

  const testing::TempDir dir;
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    const std::optional<NativeIr> loaded = testing::loaded_sample(dir, c.sample, absent, c.source_kind);
    if (!loaded) continue;
    const NativeIr& profile = *loaded;
    std::map<SignalRole, std::size_t> counts;
    for (const TaskRow& task : profile.tasks) {
      ++counts[classify_signal(policy, task_signal_observation(profile, task)).role];
    }
    EXPECT_EQ(counts[SignalRole::anchor], c.anchor) << c.sample;
    EXPECT_EQ(counts[SignalRole::auxiliary], c.auxiliary) << c.sample;
    EXPECT_EQ(counts[SignalRole::transparent], c.transparent) << c.sample;
    EXPECT_EQ(counts[SignalRole::unknown_anchor], 0u) << c.sample;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
