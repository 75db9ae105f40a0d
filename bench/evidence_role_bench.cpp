// evidence_role_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// Loads a synthetic Ascend database (2,000,000 tasks unless told otherwise)
// with 4 threads, builds its flat anchors and the attributed anchor windows
// under the program's rule set (untimed), then decides every trace event's
// evidence role with those windows, as the pipeline's evidence-role stage
// does. Prints, from the same run: the 4-thread load time, the decision build
// time and their ratio, and the peak resident memory the build adds per
// trace event, measured in a child process.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

// The per-input run's evidence-role switches over the program's policy.
quillmoth::EvidenceRoleConfig run_config() {
  quillmoth::EvidenceRoleConfig config;
  config.communication_anchors = true;
  config.protected_replay_default = true;
  config.auxiliary_filter = true;
  config.policy = quillmoth::bench::program_rule_set().signal_policy;
  return config;
}

// A loaded, anchored profile and its windows, as the stage receives them.
struct StageInput {
  quillmoth::NativeIr profile;
  quillmoth::AnchorWindows windows;
};

StageInput stage_input() {
  StageInput input{load(), {}};
  quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
  const quillmoth::FlatAnchorBuildSummary summary = quillmoth::build_flat_anchors(input.profile, rules);
  input.windows = quillmoth::build_attributed_anchor_windows(input.profile, quillmoth::bench::program_rule_set(), 0,
                                                             &summary.task_classifications);
  return input;
}

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_BuildEvidenceRoleRows(benchmark::State& state) {
  const StageInput input = stage_input();
  const quillmoth::EvidenceRoleConfig config = run_config();
  for (auto _ : state) {
    const quillmoth::EvidenceRoleRows rows =
        quillmoth::build_evidence_role_rows(input.profile, config, 0, true, &input.windows);
    benchmark::DoNotOptimize(rows.decisions.data());
  }
  state.counters["events"] = static_cast<double>(input.profile.trace_events.size());
}

struct BuildMemory {
  std::uint64_t events = 0;
  std::uint64_t peak_bytes = 0;      // peak during the build beyond its inputs
  std::uint64_t retained_bytes = 0;  // the bundle, once the build's working memory is released
};

BuildMemory measure_build_memory() {
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(3, [] {
    const StageInput input = stage_input();
    const quillmoth::EvidenceRoleConfig config = run_config();
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::EvidenceRoleRows rows =
        quillmoth::build_evidence_role_rows(input.profile, config, 0, true, &input.windows);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    malloc_trim(0);
    const std::uint64_t after = quillmoth::bench::resident_bytes();
    benchmark::DoNotOptimize(rows.decisions.data());
    const auto positive = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 1; };
    return std::vector<std::uint64_t>{input.profile.trace_events.size(), positive(peak, before),
                                      positive(after, before)};
  });
  return BuildMemory{figures[0], figures[1], figures[2]};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    quillmoth::bench::program_rule_set();
    const BuildMemory memory = measure_build_memory();

    benchmark::RegisterBenchmark("ascend_load_threads_4", BM_AscendLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("build_evidence_role_rows", BM_BuildEvidenceRoleRows)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("ascend_load_threads_4");
    const double build_ms = reporter.milliseconds("build_evidence_role_rows");
    const auto events = static_cast<double>(memory.events);
    std::printf("trace_events=%llu\n", static_cast<unsigned long long>(memory.events));
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("build_evidence_role_rows_ms=%.1f ratio_to_load=%.2f (target <= 0.5)\n", build_ms, build_ms / load_ms);
    std::printf("peak_rss_bytes_per_event=%.1f (target <= 160) retained_bundle_bytes_per_event=%.1f\n",
                static_cast<double>(memory.peak_bytes) / events, static_cast<double>(memory.retained_bytes) / events);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
