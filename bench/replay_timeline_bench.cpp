// replay_timeline_bench [--launches N] [--nodes K]
//
// Times the replay timeline tracks of the Perfetto export on the
// compatibility database of a generated Nsight Systems export of N CUDA graph
// launches (default 62500) of K kernel nodes each (default 32), every launch
// an exact replay of a supported replay-body domain, so N * K member slices
// beside the pattern's structure slices. Against it: the bare stepping of the
// same three queries, every column read and nothing kept. The two are timed
// by turns, three rounds each after a sync, and compared by their medians;
// prints the ratio, and the peak memory per member slice of the tracks and of
// the bare stepping, each measured in a child process.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/run_one_input.hpp"
#include "model/timing.hpp"
#include "perfetto/replay_timeline_tracks.hpp"
#include "perfetto/timeline_database.hpp"
#include "perfetto/trace_writer.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/measurements.hpp"

namespace {

using quillmoth::bench::timed_after_sync;

// The compatibility database of the export, as the command line writes it.
std::string write_compatibility_database(quillmoth::bench::CudaGraphBenchExport& generated) {
  const std::string database = generated.folder().fresh("compat.db");
  const std::string input = generated.path();
  const char* const argv[] = {"quillmoth", input.c_str(), "--no-aug-db", "--compat-db-out", database.c_str()};
  std::optional<quillmoth::RunOptions> options = quillmoth::parse_command_line(5, argv);
  if (!options) throw std::runtime_error("replay timeline bench: the command line was not accepted");
  options->threads = 2;
  quillmoth::run_one_input(*options, input, 0);
  return database;
}

double step_queries_bare(const std::string& database) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(database);
  const quillmoth::Stopwatch watch;
  for (const char* sql : quillmoth::replay_timeline_queries()) {
    const quillmoth::SqliteStatement statement = quillmoth::prepare_timeline_statement(db, sql);
    const int columns = sqlite3_column_count(statement.handle());
    while (statement.step_row(quillmoth::kPerfettoQueryFailed)) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_value(statement.handle(), c));
    }
  }
  return watch.elapsed_ms();
}

quillmoth::PerfettoExportSummary write_tracks(const std::string& database, const std::string& document) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(database);
  quillmoth::TraceWriter writer(document, 0);
  quillmoth::PerfettoExportSummary summary;
  quillmoth::write_replay_timeline_tracks(db, writer, summary);
  writer.sink().finish();
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    quillmoth::bench::CudaGraphBenchExport generated;
    quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, generated.shape);
    const std::string database = write_compatibility_database(generated);
    const std::string document = generated.folder().fresh("replay.json");

    const auto peak_of = [](const auto& work) {
      return quillmoth::bench::measure_in_child(1, [&] {
        malloc_trim(0);
        const std::uint64_t before = quillmoth::bench::resident_bytes();
        quillmoth::bench::reset_peak_resident();
        work();
        const std::uint64_t high = quillmoth::bench::peak_resident_bytes();
        return std::vector<std::uint64_t>{high > before ? high - before : 0};
      })[0];
    };
    const std::uint64_t peak = peak_of([&] { write_tracks(database, document); });
    const std::uint64_t bare_peak = peak_of([&] { step_queries_bare(database); });

    constexpr int kRounds = 3;
    std::vector<double> bare;
    std::vector<double> tracks;
    quillmoth::PerfettoExportSummary summary;
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(timed_after_sync([&] { step_queries_bare(database); }));
      tracks.push_back(timed_after_sync([&] { summary = write_tracks(database, document); }));
    }
    const double bare_median = quillmoth::bench::median_of(bare);
    const double tracks_median = quillmoth::bench::median_of(tracks);
    std::printf("launches=%ld nodes=%ld replay_structure_slices=%llu replay_member_slices=%llu\n",
                generated.shape.launches, generated.shape.nodes,
                static_cast<unsigned long long>(summary.replay_structure_slices),
                static_cast<unsigned long long>(summary.replay_member_slices));
    std::printf("replay_tracks_ms=%.1f bare_queries_ms=%.1f ratio=%.3f (medians of %d rounds)\n", tracks_median,
                bare_median, tracks_median / bare_median, kRounds);
    const double members = static_cast<double>(std::max<std::uint64_t>(summary.replay_member_slices, 1));
    std::printf("replay_tracks_peak_bytes_per_member=%.1f bare_queries_peak_bytes_per_member=%.1f\n",
                static_cast<double>(peak) / members, static_cast<double>(bare_peak) / members);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
