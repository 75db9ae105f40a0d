/*
 * Relates runtime calls to device work in loaded profiles and checks the results. Each profile is
 * given flat anchors under the run rule set and then related, and its relation rows are counted by
 * their four labels. One test uses a two-process fixture to show that correlation ids pair calls
 * only within their own process. It then clears the fixture's thread ids so the processes merge,
 * and checks the ambiguous, time-disambiguated and rejected outcomes. The other test checks row
 * and interval counts on sample profiles, skipping any that are absent. Both tests check that no
 * CUDA pairing joins a call with work that ended before the call started.
 */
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

// build_flat_anchors must run before build_runtime_device_rows, because both work on the same
// profile and the anchor rows come from the first step.
RuntimeDeviceRows relate_loaded_profile(NativeIr& profile) {
  RulePolicySet rules = testing::run_rule_set();
  build_flat_anchors(profile, rules);
  return build_runtime_device_rows(profile, 0);
}

// Counts rows per joined key, so a row labelled cuda_correlation_id, direct_provider_identifier,
// supported_exact and one_to_one adds 1 under that "a|b|c|d" key; std::map keeps keys sorted, so
// two counts compare equal whatever order the rows came in.
std::map<std::string, std::size_t> relation_counts(const RuntimeDeviceRows& rows) {
  std::map<std::string, std::size_t> relations;
  for (const RuntimeDeviceRelationRow& r : rows.relations) {
    ++relations[r.match_policy + "|" + r.evidence_level + "|" + r.support_state + "|" + r.cardinality];
  }
  return relations;
}

// A CUDA runtime call launches work that ends after the call starts (both
// on the profiler's clock): a pairing of a call with work that ended before
// it is a pairing of strangers. Ascend host and device clocks differ.
void expect_no_pairing_with_earlier_work(const RuntimeDeviceRows& rows) {
  // Only CUDA work goes in the map, so relations to Ascend work find no entry and are never
  // checked.
  std::map<std::string, std::int64_t> cuda_work_end;
  for (const DeviceWorkRow& work : rows.device_work) {
    if (work.provider == "cuda") cuda_work_end[work.device_work_id] = work.end_ns;
  }
  for (const RuntimeDeviceRelationRow& r : rows.relations) {
    const auto work = cuda_work_end.find(r.device_work_id);
    // Rows with no runtime call (unmatched device work) and rows whose work is not CUDA have
    // nothing to compare.
    if (r.runtime_call_id.empty() || work == cuda_work_end.end()) continue;
    EXPECT_GE(work->second, runtime_call_by_id(rows, r.runtime_call_id).start_ns) << r.relation_id;
  }
}

// Two processes that reuse the correlation ids 1..3 pair each call only with
// work of its own process; without global ids the processes share each id.
TEST(SampleRuntimeDevice, CorrelationIdsArePerProcess) {
  const testing::TempDir dir;
  const std::string path = testing::fixture_db(dir, "nsys_two_process_export");
  NativeIr profile = load_profile_of_kind("cuda_nsys_sqlite", path, 1, false);
  const RuntimeDeviceRows rows = relate_loaded_profile(profile);
  // With per-process ids, 4 calls pair exactly, and one call and one piece of work of the fixture
  // stay open.
  EXPECT_EQ(relation_counts(rows),
            (std::map<std::string, std::size_t>{
                {"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one", 4},
                {"cuda_correlation_id|open|unmatched_device_work|open", 1},
                {"cuda_correlation_id|open|unmatched_runtime_call|open", 1}}));
  // Pairs are collected in relation-row order, so the expected list also pins the order in which
  // rows are produced.
  std::vector<std::string> pairs;
  for (const RuntimeDeviceRelationRow& r : rows.relations) {
    if (r.support_state != "supported_exact") continue;
    const SidecarRuntimeCallRow call = runtime_call_by_id(rows, r.runtime_call_id);
    for (const DeviceWorkRow& work : rows.device_work) {
      if (work.device_work_id == r.device_work_id) pairs.push_back(call.api_name + " -> " + work.symbol);
    }
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"cudaLaunchKernel_v7000 -> gemm_kernel",
                                             "cudaLaunchKernel_v7000 -> softmax_kernel",
                                             "cudaMemcpyAsync_v3020 -> CudaMemcpy kind=1 bytes=4096",
                                             "cudaStreamSynchronize_v3020 -> STREAM_SYNCHRONIZE"}));
  expect_no_pairing_with_earlier_work(rows);

  // Nulling globalTid on every runtime row takes away the process identity, so the two processes'
  // calls share ids 1..3; reloading then yields 6 ambiguous candidates, 1 pair chosen by time
  // containment, 1 rejected as a reused id and 1 still exact.
  testing::create_db_from_sql(path, "UPDATE CUPTI_ACTIVITY_KIND_RUNTIME SET globalTid = NULL;");
  NativeIr merged = load_profile_of_kind("cuda_nsys_sqlite", path, 1, false);
  EXPECT_EQ(relation_counts(relate_loaded_profile(merged)),
            (std::map<std::string, std::size_t>{
                {"cuda_correlation_id|candidate_provider_identifier|ambiguous_runtime_candidates|many_to_many", 6},
                {"cuda_correlation_id_time_containment|direct_identifier_time_disambiguated|supported_deterministic|"
                 "many_to_many",
                 1},
                {"cuda_correlation_id_time_containment|rejected_by_time_containment|rejected_reused_correlation_id|"
                 "many_to_many",
                 1},
                {"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one", 1}}));
}

// Relation rows per "policy|evidence|support|cardinality" and intervals per
// "support|scope" of the real profiles, under the program's rule set.
TEST(SampleRuntimeDevice, RelationAndIntervalCounts) {
  // Expected figures for one sample: row counts, relation and interval counts by key, and the
  // number of anchor-to-runtime relations.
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
  // copy returns no path when a sample is missing, and that case is skipped; the skip at the end
  // comes after every present sample has been checked.
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::TempDir dir;
    const std::optional<std::string> path = absent.copy(dir, c.input);
    if (!path) continue;
    // The source kind is resolved from the file itself ("auto"), so each sample goes through the
    // same detection a user run would.
    NativeIr profile = load_profile_of_kind(resolve_source_kind("auto", *path), *path, 1, false);
    const RuntimeDeviceRows rows = relate_loaded_profile(profile);
    EXPECT_EQ(rows.runtime_calls.size(), c.runtime_calls);
    EXPECT_EQ(rows.device_work.size(), c.device_work);
    EXPECT_EQ(relation_counts(rows), c.relations);
    expect_no_pairing_with_earlier_work(rows);
    std::map<std::string, std::size_t> intervals;
    // Intervals are keyed "support|scope", so 2 supported same-thread intervals count under
    // "supported_ordered|same_thread".
    for (const AnchorHostIntervalRow& r : rows.anchor_host_intervals) ++intervals[r.support_state + "|" + r.scope_policy];
    EXPECT_EQ(intervals, c.intervals);
    EXPECT_EQ(rows.anchor_runtime_relations.size(), c.anchor_relations);
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
