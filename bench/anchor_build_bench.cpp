// anchor_build_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// Loads a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one) with 4
// threads and builds its flat anchors and tokens under the program's rule
// set (its anchor switches and the shipped default policies). Prints, from
// the same run: the 4-thread load time, the anchor build time and their
// ratio, and the resident memory the build adds per anchor, measured in a
// child process once the build's working memory is released (with the
// build's peak beside it). The event reconciliation that the build runs and
// whose result it keeps in the profile is also shown on its own.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "rules/event_reconciliation.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

const quillmoth::RulePolicySet& run_rule_set() { return quillmoth::bench::program_rule_set(); }

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

// Times only build_flat_anchors: each iteration needs a freshly loaded
// profile, loaded and dropped outside the timed part.
void BM_BuildFlatAnchors(benchmark::State& state) {
  std::uint64_t anchors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto profile = std::make_unique<quillmoth::NativeIr>(load());
    quillmoth::RulePolicySet rules = run_rule_set();
    state.ResumeTiming();
    const quillmoth::FlatAnchorBuildSummary summary = quillmoth::build_flat_anchors(*profile, rules);
    state.PauseTiming();
    anchors = profile->anchors.size();
    profile.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(summary.tokens);
  }
  state.counters["anchors"] = static_cast<double>(anchors);
}

// The event reconciliation the build runs, alone, on one loaded profile.
void BM_ReconcileEvents(benchmark::State& state) {
  const quillmoth::NativeIr profile = load();
  for (auto _ : state) {
    const quillmoth::EventReconciliationResult result =
        quillmoth::reconcile_events(profile, run_rule_set().reconciliation_policy);
    benchmark::DoNotOptimize(result.decisions.size());
  }
}

struct BuildMemory {
  std::uint64_t anchors = 0;
  std::uint64_t retained_bytes = 0;        // resident after the build beyond the loaded profile
  std::uint64_t peak_bytes = 0;            // peak during the build beyond the loaded profile
  std::uint64_t reconciliation_bytes = 0;  // share of retained_bytes held by the reconciliation result
  std::uint64_t decisions = 0;
};

// Resident memory around one build, with the summary (and the task
// classifications it keeps) alive, as the per-input run would hold it.
BuildMemory measure_build_memory() {
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(5, [] {
    quillmoth::NativeIr profile = load();
    quillmoth::RulePolicySet rules = run_rule_set();
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::FlatAnchorBuildSummary summary = quillmoth::build_flat_anchors(profile, rules);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    malloc_trim(0);
    const std::uint64_t after = quillmoth::bench::resident_bytes();
    benchmark::DoNotOptimize(summary.task_classifications.of_task.data());
    const std::uint64_t decisions = profile.event_reconciliation.decisions.size();
    quillmoth::EventReconciliationResult().decisions.swap(profile.event_reconciliation.decisions);
    quillmoth::EventReconciliationResult().members.swap(profile.event_reconciliation.members);
    malloc_trim(0);
    const std::uint64_t without_reconciliation = quillmoth::bench::resident_bytes();
    const auto positive = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 1; };
    return std::vector<std::uint64_t>{profile.anchors.size(), positive(after, before), positive(peak, before),
                                      positive(after, without_reconciliation), decisions + 1};
  });
  return BuildMemory{figures[0], figures[1], figures[2], figures[3], figures[4] - 1};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    run_rule_set();
    const BuildMemory memory = measure_build_memory();

    benchmark::RegisterBenchmark("ascend_load_threads_4", BM_AscendLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("build_flat_anchors", BM_BuildFlatAnchors)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("reconcile_events", BM_ReconcileEvents)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("ascend_load_threads_4");
    const double build_ms = reporter.milliseconds("build_flat_anchors");
    const double reconcile_ms = reporter.milliseconds("reconcile_events");
    const auto anchors = static_cast<double>(memory.anchors);
    const auto per_anchor = [anchors](std::uint64_t bytes) { return static_cast<double>(bytes) / anchors; };
    std::printf("anchors=%llu reconciliation_decisions=%llu\n", static_cast<unsigned long long>(memory.anchors),
                static_cast<unsigned long long>(memory.decisions));
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("build_anchor_tokens_ms=%.1f ratio_to_load=%.2f (target <= 0.5)\n", build_ms, build_ms / load_ms);
    std::printf("  of which reconcile_events_ms=%.1f; without it ratio_to_load=%.2f\n", reconcile_ms,
                (build_ms - reconcile_ms) / load_ms);
    std::printf("extra_rss_bytes_per_anchor=%.1f (target <= 120) peak_during_build=%.1f\n",
                per_anchor(memory.retained_bytes), per_anchor(memory.peak_bytes));
    std::printf("  of which reconciliation result=%.1f; without it=%.1f\n", per_anchor(memory.reconciliation_bytes),
                per_anchor(memory.retained_bytes - std::min(memory.retained_bytes, memory.reconciliation_bytes)));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
