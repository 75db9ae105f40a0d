// pipeline_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), loaded
// with 4 threads and anchored under the program's rule set, times the
// materialisation pipeline (every stage after the anchors, into a fresh
// file) against a floor taken from the file it wrote: each of its tables
// re-inserted into another fresh file through one prepared INSERT and one
// transaction per table, with the same indexes, less the time of reading
// those rows back. The two are timed by turns, three rounds, each after a
// sync, and compared by their medians. Prints the ratio beside its target,
// and the pipeline's peak memory per task beyond the anchored profile,
// measured in a child process.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/bench_database.hpp"
#include "support/database_rewrite.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::bench::timed_after_sync;

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;
std::unique_ptr<quillmoth::bench::ScratchFolder> g_scratch;

quillmoth::NativeIr anchored() {
  quillmoth::NativeIr profile = quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads);
  quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
  quillmoth::build_flat_anchors(profile, rules);
  return profile;
}

// The options a command-line run without output options gives the pipeline.
quillmoth::AnalysisOptions pipeline_options() {
  quillmoth::AnalysisOptions options;
  options.source_kind = "ascend";
  options.input_format = "ascend_pytorch_profiler_db";
  options.source_path = g_db_path;
  options.rules = quillmoth::bench::program_rule_set();
  return options;
}

struct Times {
  double pipeline_ms = 0.0;
  double copy_ms = 0.0;
  double scan_ms = 0.0;
};

// The pipeline and the floor by turns, each going first every other round.
Times time_by_turns(const quillmoth::NativeIr& profile, int rounds) {
  std::vector<double> pipeline;
  std::vector<double> copy;
  std::vector<double> scan;
  const quillmoth::AnalysisOptions options = pipeline_options();
  const std::string written = g_scratch->fresh("written.db");
  quillmoth::materialize_compatibility_sidecar(written, profile, options);
  const auto run_pipeline = [&] {
    const std::string path = g_scratch->fresh("pipeline.db");
    pipeline.push_back(timed_after_sync([&] { quillmoth::materialize_compatibility_sidecar(path, profile, options); }));
  };
  const auto run_copy = [&] {
    const std::string path = g_scratch->fresh("floor.db");
    copy.push_back(timed_after_sync([&] { quillmoth::bench::copy_tables(written, path); }));
    scan.push_back(quillmoth::bench::scan_tables(written));
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) run_copy();
    run_pipeline();
    if (round % 2 == 1) run_copy();
  }
  return {quillmoth::bench::median_of(pipeline), quillmoth::bench::median_of(copy),
          quillmoth::bench::median_of(scan)};
}

// Peak memory of the pipeline run beyond the anchored profile.
std::uint64_t measure_pipeline_peak() {
  return quillmoth::bench::measure_in_child(1, [] {
    const quillmoth::NativeIr profile = anchored();
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    quillmoth::materialize_compatibility_sidecar(g_scratch->fresh("peak.db"), profile, pipeline_options());
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    return std::vector<std::uint64_t>{peak > before ? peak - before : 0};
  })[0];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    g_scratch = std::make_unique<quillmoth::bench::ScratchFolder>("quillmoth-pipeline-bench");
    quillmoth::bench::program_rule_set();
    const std::uint64_t peak = measure_pipeline_peak();
    const quillmoth::NativeIr profile = anchored();

    constexpr int kRounds = 3;
    const Times times = time_by_turns(profile, kRounds);
    const double floor_ms = times.copy_ms - times.scan_ms;
    std::printf("tasks=%llu tokens=%zu\n", static_cast<unsigned long long>(database.tasks()), profile.tokens.size());
    std::printf(
        "pipeline_after_anchors_ms=%.1f table_copy_ms=%.1f read_back_ms=%.1f floor_ms=%.1f ratio_to_floor=%.3f "
        "(target <= 1.6; medians of %d rounds by turns)\n",
        times.pipeline_ms, times.copy_ms, times.scan_ms, floor_ms, times.pipeline_ms / floor_ms, kRounds);
    std::printf("pipeline_peak_bytes_per_task=%.1f (target <= 1536)\n",
                static_cast<double>(peak) / static_cast<double>(database.tasks()));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
