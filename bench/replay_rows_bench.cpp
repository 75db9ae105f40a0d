// The graph replay rows of a generated Nsight Systems export against its
// load, and the writing of their five tables against raw SQLite.
//
//   replay_rows_bench [--launches N] [--nodes K] [google-benchmark flags]
//
// The export holds N graph launches (default 62500) of K kernel nodes each
// (default 32), so N * K graph kernels, every one a body member of an exact
// replay unit. Measured, each on the same loaded profile:
//   load_export            the Nsight Systems load of the export;
//   build_replay_rows      build_graph_replay_rows, build_exact_graph_rows and
//                          validate_exact_replay_units together;
//   write_graph_tables     the two graph table families (replays, envelopes,
//                          regions; launches, body members), each rewritten in
//                          one transaction through the row writers;
//   raw_insert_loop        the floor of that write: the same rows and columns
//                          copied from a written file into a fresh one by one
//                          prepared INSERT per table in one transaction,
//                          binding each value read, less the time of the reads
//                          alone (raw_select_loop).
// The report ends with the ratios and their targets, and the peak memory of
// the builders beyond the load, per body member.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/exact_replay_analysis.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/measurements.hpp"
#include "support/raw_table_copy.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"
#include "writers/graph_replay_writers.hpp"

namespace {

using quillmoth::NativeIr;

constexpr const char* kLoad = "load_export";
constexpr const char* kBuild = "build_replay_rows";
constexpr const char* kWrite = "write_graph_tables";
constexpr const char* kRawInsert = "raw_insert_loop";
constexpr const char* kRawSelect = "raw_select_loop";
constexpr double kBuildTarget = 0.8;
constexpr double kWriteTarget = 1.25;
constexpr double kPeakTarget = 300.0;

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

struct Bundles {
  quillmoth::GraphReplayRows replays;
  quillmoth::ExactGraphRows exact;
  quillmoth::ExactReplayAnalysis analysis;
};

Bundles build_bundles(const NativeIr& p) {
  return {quillmoth::build_graph_replay_rows(p, "cuda_nsys_sqlite", 0),
          quillmoth::build_exact_graph_rows(p, "cuda_nsys_sqlite", 0), quillmoth::validate_exact_replay_units(p)};
}

const Bundles& bundles() {
  static const Bundles b = build_bundles(profile());
  return b;
}

void write_graph_tables(const std::string& path, const Bundles& b) {
  using namespace quillmoth;
  rewrite_table_family(path, graph_replay_family_schemas(), [&](sqlite3* db) { insert_graph_replay_rows(db, b.replays); });
  rewrite_table_family(path, exact_graph_family_schemas(), [&](sqlite3* db) { insert_exact_graph_rows(db, b.exact); });
}

const std::vector<quillmoth::TableSchema>& graph_schemas() {
  static const std::vector<quillmoth::TableSchema> schemas = [] {
    std::vector<quillmoth::TableSchema> all = quillmoth::graph_replay_family_schemas();
    for (quillmoth::TableSchema& schema : quillmoth::exact_graph_family_schemas()) all.push_back(std::move(schema));
    return all;
  }();
  return schemas;
}

// A file written by write_graph_tables, the source of the raw loops.
const std::string& written_tables() {
  static const std::string path = [] {
    const std::string p = folder().fresh("written.db");
    write_graph_tables(p, bundles());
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

void bench_build(benchmark::State& state) {
  const NativeIr& p = profile();
  std::size_t members = 0;
  for (auto _ : state) {
    const Bundles b = build_bundles(p);
    members = b.exact.body_members.size();
    benchmark::DoNotOptimize(members);
  }
  state.counters["body_members"] = static_cast<double>(members);
  state.counters["envelopes"] = static_cast<double>(bundles().replays.envelopes.size());
}

void bench_write(benchmark::State& state) {
  const Bundles& b = bundles();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = folder().fresh("ours.db");
    state.ResumeTiming();
    write_graph_tables(out, b);
  }
}

void bench_raw(benchmark::State& state, quillmoth::bench::RawCopy copy) {
  written_tables();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = folder().fresh("raw.db");
    state.ResumeTiming();
    quillmoth::bench::copy_tables_by_prepared_insert(out, written_tables(), graph_schemas(), copy);
  }
}

void print_figures(const quillmoth::bench::RunTimeReporter& reporter) {
  const double load = reporter.milliseconds(kLoad);
  const double build = reporter.milliseconds(kBuild);
  const double write = reporter.milliseconds(kWrite);
  const double raw = reporter.milliseconds(kRawInsert) - reporter.milliseconds(kRawSelect);
  if (load > 0 && build > 0) {
    const double ratio = build / load;
    std::printf("%s / %s = %.1f ms / %.1f ms = %.2f (target <= %.2f: %s)\n", kBuild, kLoad, build, load, ratio,
                kBuildTarget, ratio <= kBuildTarget ? "met" : "missed");
  }
  if (write > 0 && raw > 0) {
    const double ratio = write / raw;
    std::printf("%s / (%s - %s) = %.1f ms / %.1f ms = %.2f (target <= %.2f: %s)\n", kWrite, kRawInsert, kRawSelect,
                write, raw, ratio, kWriteTarget, ratio <= kWriteTarget ? "met" : "missed");
  }
  const std::vector<std::uint64_t> peaks = quillmoth::bench::measure_in_child(3, [] {
    const NativeIr loaded = load_export();
    const std::uint64_t after_load = quillmoth::bench::peak_resident_bytes();
    const Bundles b = build_bundles(loaded);
    return std::vector<std::uint64_t>{after_load, quillmoth::bench::peak_resident_bytes(),
                                      static_cast<std::uint64_t>(b.exact.body_members.size())};
  });
  if (peaks[2] == 0) return;
  const double per_member = static_cast<double>(peaks[1] - peaks[0]) / static_cast<double>(peaks[2]);
  std::printf("builders' peak beyond the load = %.1f MB over %llu body members = %.1f B per member "
              "(target <= %.0f: %s)\n",
              static_cast<double>(peaks[1] - peaks[0]) / 1e6, static_cast<unsigned long long>(peaks[2]), per_member,
              kPeakTarget, per_member <= kPeakTarget ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, bench_export().shape);
  benchmark::RegisterBenchmark(kLoad, bench_load)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kBuild, bench_build)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kWrite, bench_write)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kRawInsert, bench_raw, quillmoth::bench::RawCopy::rows)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(kRawSelect, bench_raw, quillmoth::bench::RawCopy::select_only)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  profile();  // generated and loaded before the clock runs
  bundles();
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures(reporter);
  benchmark::Shutdown();
  return 0;
}
