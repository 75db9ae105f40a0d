// loop_tree_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), times
// the loop-tree path of one input as the program runs it after the load:
// the program's rule set, the flat anchors and tokens, the per-device
// structure recovery with the grammar, the report rows and the Markdown
// report. Prints, from the same run, the 4-thread load time, the loop-tree
// time and their ratio, and the peak resident memory of the whole run (load
// included) per task, measured in a child process.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/loop_tree_markdown.hpp"
#include "loop_tree/loop_tree_report_header.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

// Everything the per-input run does for --loop-tree-out with
// --loop-tree-device-id of the first device after the load: only that
// device's structure is recovered. The report's length.
std::size_t run_loop_tree(quillmoth::NativeIr& profile) {
  quillmoth::AnalysisOptions analysis;
  analysis.rules = quillmoth::bench::program_rule_set();
  analysis.source_kind = "ascend_sqlite_hot_path";
  analysis.input_format = "ascend_profiler_sqlite";
  analysis.source_path = g_db_path;
  analysis.worker_count = kLoadThreads;
  {
    quillmoth::RulePolicySet anchor_rules = analysis.rules;
    quillmoth::build_flat_anchors(profile, anchor_rules);
  }
  const std::vector<std::uint32_t> devices = quillmoth::structural_token_devices(profile);
  const std::uint32_t device = devices.empty() ? 0 : devices.front();
  const quillmoth::LoopTreeRows rows = quillmoth::build_loop_tree_rows(
      profile, analysis, quillmoth::recover_device_structures(profile, analysis, device), false, devices.size());
  const quillmoth::LoopTreeReportHeader header =
      quillmoth::build_loop_tree_report_header(profile, analysis, "bench", "both", device);
  std::ostringstream text;
  quillmoth::write_loop_tree_markdown(text, rows, header, rows.device_stats.empty() ? nullptr : &rows.device_stats[0]);
  return text.str().size();
}

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

// Times only the loop-tree path: each iteration needs a freshly loaded
// profile, loaded and dropped outside the timed part.
void BM_LoopTree(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto profile = std::make_unique<quillmoth::NativeIr>(load());
    state.ResumeTiming();
    bytes = run_loop_tree(*profile);
    state.PauseTiming();
    profile.reset();
    state.ResumeTiming();
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    quillmoth::bench::program_rule_set();
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes_of([] {
      quillmoth::NativeIr profile = load();
      benchmark::DoNotOptimize(run_loop_tree(profile));
    });

    benchmark::RegisterBenchmark("ascend_load_threads_4", BM_AscendLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("loop_tree", BM_LoopTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("ascend_load_threads_4");
    const double loop_tree_ms = reporter.milliseconds("loop_tree");
    std::printf("tasks=%llu\n", static_cast<unsigned long long>(database.tasks()));
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("loop_tree_ms=%.1f ratio_to_load=%.2f (target <= 1.5)\n", loop_tree_ms, loop_tree_ms / load_ms);
    std::printf("peak_rss_bytes_per_task=%.1f (target <= 1024)\n",
                static_cast<double>(peak) / static_cast<double>(database.tasks()));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
