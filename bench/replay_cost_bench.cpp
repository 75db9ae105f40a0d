// The replay cost tables and the replay-body patterns of a generated Nsight
// Systems export against its load and against raw SQLite.
//
//   replay_cost_bench [--launches N] [--nodes K] [google-benchmark flags]
//
// The export holds N graph launches (default 62500) of K kernel nodes each
// (default 32), so N * K graph kernels, every one a replay cost member.
// Measured, each on the same loaded profile and exact replay analysis:
//   load_export              the Nsight Systems load of the export;
//   write_replay_cost_tables the seven replay cost tables with their indexes
//                            and view, rewritten in one transaction;
//   replay_body_patterns     replay-body recovery and its eight tables;
//   raw_insert_loop          the floor of the cost write: the same rows and
//                            columns copied from a written file into a fresh
//                            one by one prepared INSERT per table in one
//                            transaction, binding each value read, less the
//                            time of the reads alone (raw_select_loop);
//   raw_insert_indexed_loop  the same, then the family's indexes after the
//                            rows in the same transaction.
// The report ends with the ratios and their targets, and the peak memory of
// the cost write beyond the analysis, per cost member.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "replay/exact_replay_analysis.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "rules_config/analysis_options.hpp"
#include "schema/table_schema.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/measurements.hpp"
#include "support/raw_table_copy.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::ExactReplayAnalysis;
using quillmoth::NativeIr;

constexpr const char* kLoad = "load_export";
constexpr const char* kWrite = "write_replay_cost_tables";
constexpr const char* kPatterns = "replay_body_patterns";
constexpr const char* kRawInsert = "raw_insert_loop";
constexpr const char* kRawSelect = "raw_select_loop";
constexpr const char* kRawIndexed = "raw_insert_indexed_loop";
constexpr double kWriteTarget = 1.25;
constexpr double kPatternTarget = 0.25;
constexpr double kPeakTarget = 250.0;

quillmoth::bench::CudaGraphBenchExport& bench_export() {
  static quillmoth::bench::CudaGraphBenchExport e;
  return e;
}

const quillmoth::bench::ScratchFolder& folder() { return bench_export().folder(); }

NativeIr load_export() { return bench_export().load(); }

const NativeIr& profile() {
  static const NativeIr loaded = load_export();
  return loaded;
}

const ExactReplayAnalysis& analysis() {
  static const ExactReplayAnalysis a = quillmoth::validate_exact_replay_units(profile());
  return a;
}

// The pipeline's grammar settings for default analysis options.
quillmoth::ReplayBodyRecoveryConfig recovery_config() {
  const quillmoth::AnalysisOptions defaults;
  return {0, defaults.target_nodes_per_chunk, defaults.worker_count, defaults.full_discovery_cap, 10000};
}

// A file written by write_replay_cost_tables, the source of the raw loops.
const std::string& written_tables() {
  static const std::string path = [] {
    const std::string p = folder().fresh("written.db");
    quillmoth::write_replay_cost_tables(p, profile(), analysis(), 0);
    return p;
  }();
  return path;
}

void bench_load(benchmark::State& state) {
  for (auto _ : state) {
    NativeIr loaded = load_export();
    benchmark::DoNotOptimize(loaded.replay_units.size());
  }
}

void bench_write(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = folder().fresh("out.db");
    state.ResumeTiming();
    quillmoth::write_replay_cost_tables(out, profile(), analysis(), 0);
  }
  state.counters["members"] = static_cast<double>(analysis().members.size());
  state.counters["aggregates"] = static_cast<double>(analysis().aggregates.size());
}

void bench_patterns(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = folder().fresh("out.db");
    state.ResumeTiming();
    quillmoth::write_replay_body_pattern_tables(out, profile(), analysis(), 0, recovery_config());
  }
}

void bench_raw(benchmark::State& state, quillmoth::bench::RawCopy copy) {
  written_tables();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = folder().fresh("out.db");
    state.ResumeTiming();
    quillmoth::bench::copy_tables_by_prepared_insert(out, written_tables(), quillmoth::replay_cost_table_schemas(),
                                                     copy);
  }
}

void print_ratio(const char* what, double ours, const char* against, double base, double target) {
  if (ours <= 0 || base <= 0) return;
  const double ratio = ours / base;
  std::printf("%s / %s = %.1f ms / %.1f ms = %.2f (target <= %.2f: %s)\n", what, against, ours, base, ratio, target,
              ratio <= target ? "met" : "missed");
}

void print_figures(const quillmoth::bench::RunTimeReporter& reporter) {
  const double raw = reporter.milliseconds(kRawInsert) - reporter.milliseconds(kRawSelect);
  print_ratio(kWrite, reporter.milliseconds(kWrite), "(raw_insert_loop - raw_select_loop)", raw, kWriteTarget);
  // The writer must also build the family's indexes; the same SQL after the
  // raw rows shows how much of the time they take.
  const double raw_indexed = reporter.milliseconds(kRawIndexed) - reporter.milliseconds(kRawSelect);
  print_ratio(kWrite, reporter.milliseconds(kWrite), "(raw_insert_indexed_loop - raw_select_loop)", raw_indexed,
              kWriteTarget);
  print_ratio(kPatterns, reporter.milliseconds(kPatterns), kLoad, reporter.milliseconds(kLoad), kPatternTarget);

  const std::vector<std::uint64_t> peaks = quillmoth::bench::measure_in_child(3, [] {
    const NativeIr loaded = load_export();
    const ExactReplayAnalysis a = quillmoth::validate_exact_replay_units(loaded);
    const std::string out = folder().fresh("out.db");
    quillmoth::bench::reset_peak_resident();
    const std::uint64_t before = quillmoth::bench::peak_resident_bytes();
    quillmoth::write_replay_cost_tables(out, loaded, a, 0);
    return std::vector<std::uint64_t>{before, quillmoth::bench::peak_resident_bytes(),
                                      static_cast<std::uint64_t>(a.members.size())};
  });
  if (peaks[2] == 0) return;
  const double per_member = static_cast<double>(peaks[1] - peaks[0]) / static_cast<double>(peaks[2]);
  std::printf("cost write's peak beyond the analysis = %.1f MB over %llu cost members = %.1f B per member "
              "(target <= %.0f: %s)\n",
              static_cast<double>(peaks[1] - peaks[0]) / 1e6, static_cast<unsigned long long>(peaks[2]), per_member,
              kPeakTarget, per_member <= kPeakTarget ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, bench_export().shape);
  benchmark::RegisterBenchmark(kLoad, bench_load)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kWrite, bench_write)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kPatterns, bench_patterns)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kRawInsert, bench_raw, quillmoth::bench::RawCopy::rows)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(kRawIndexed, bench_raw, quillmoth::bench::RawCopy::rows_indexed)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(kRawSelect, bench_raw, quillmoth::bench::RawCopy::select_only)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  analysis();  // generated, loaded and analysed before the clock runs
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures(reporter);
  benchmark::Shutdown();
  return 0;
}
