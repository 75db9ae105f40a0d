// augmented_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// Loads a synthetic Ascend database (2,000,000 tasks unless told otherwise)
// with 4 threads and builds its flat anchors (untimed), then, in the same
// run, publishes its augmented database and, as the floor of that, writes
// its compatibility database through the same pipeline plus a backup-API
// copy of the input into a fresh file. Prints both times and their ratio,
// and the peak resident memory of each, measured in child processes.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "augmented/augmented_publication.hpp"
#include "model/sqlite_connection.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

const quillmoth::bench::ScratchFolder& bench_folder() {
  static const quillmoth::bench::ScratchFolder folder;
  return folder;
}

const quillmoth::bench::AnchoredAscendInput& run_input() {
  static const auto input = std::make_unique<quillmoth::bench::AnchoredAscendInput>(
      quillmoth::bench::load_anchored_ascend_input(g_db_path, kLoadThreads));
  return *input;
}

// The raw-SQLite copy of the input that a reader would make by hand.
void backup_copy(const std::string& from, const std::string& to) {
  const quillmoth::SqliteConnection source(from, quillmoth::SqliteOpenFlags{}, "input", "open failed");
  const quillmoth::SqliteConnection copy(
      to, quillmoth::SqliteOpenFlags{.access = quillmoth::SqliteAccess::read_write_create}, "copy", "open failed");
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  if (backup == nullptr) throw std::runtime_error("cannot start the backup copy");
  sqlite3_backup_step(backup, -1);
  if (sqlite3_backup_finish(backup) != SQLITE_OK) throw std::runtime_error("backup copy failed");
}

void compat_plus_backup() {
  const quillmoth::bench::AnchoredAscendInput& input = run_input();
  quillmoth::materialize_compatibility_sidecar(bench_folder().fresh("compat.db"), input.profile, input.options);
  backup_copy(g_db_path, bench_folder().fresh("copy.db"));
}

void publish() {
  const quillmoth::bench::AnchoredAscendInput& input = run_input();
  quillmoth::publish_augmented_database(bench_folder().fresh("analysis.db"), {g_db_path}, input.profile,
                                        input.options, quillmoth::SidecarPipeline{});
}

void BM_CompatPlusBackup(benchmark::State& state) {
  run_input();
  for (auto _ : state) compat_plus_backup();
}

void BM_PublishAugmented(benchmark::State& state) {
  run_input();
  for (auto _ : state) publish();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    quillmoth::bench::program_rule_set();
    // Each peak is taken in a child of its own, over the load it shares.
    const std::uint64_t floor_peak = quillmoth::bench::peak_resident_bytes_of([] { compat_plus_backup(); });
    const std::uint64_t publish_peak = quillmoth::bench::peak_resident_bytes_of([] { publish(); });

    benchmark::RegisterBenchmark("compat_plus_backup", BM_CompatPlusBackup)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("publish_augmented", BM_PublishAugmented)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double floor_ms = reporter.milliseconds("compat_plus_backup");
    const double publish_ms = reporter.milliseconds("publish_augmented");
    std::printf("tasks=%llu\n", static_cast<unsigned long long>(database.tasks()));
    std::printf("compat_plus_backup_ms=%.1f\n", floor_ms);
    std::printf("publish_augmented_ms=%.1f ratio=%.2f (target <= 1.3)\n", publish_ms, publish_ms / floor_ms);
    std::printf("peak_rss_mb compat_plus_backup=%.1f publish_augmented=%.1f\n",
                static_cast<double>(floor_peak) / 1048576.0, static_cast<double>(publish_peak) / 1048576.0);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
