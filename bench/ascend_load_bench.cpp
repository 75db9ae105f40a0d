// ascend_load_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// Loads a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one) and
// prints, from the same run: the time SQLite alone needs, on one thread, to
// step every column the loader reads (of TASK, CANN_API, COMPUTE_TASK_INFO,
// ...) and to step the TASK columns alone, the loader's time with 1 and 4
// threads, their ratios to the scan of the same columns (the targets) and to
// the TASK scan, and the loader's peak resident memory per task.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "ascend/ascend_loader.hpp"
#include "model/sqlite_reader.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/loaded_columns_scan.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"

namespace {

using quillmoth::sqlite_profile_detail::ProfileStatement;
using quillmoth::sqlite_profile_detail::ReadOnlyDatabase;

std::string g_db_path;

// The columns the loader reads from TASK, stepped and fetched by SQLite alone.
std::uint64_t scan_task_columns(const std::string& path) {
  const ReadOnlyDatabase db(path);
  const ProfileStatement statement(db,
                                   "SELECT rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, "
                                   "connectionId, contextId, taskType, modelId FROM TASK");
  std::uint64_t rows = 0;
  std::int64_t checksum = 0;
  while (quillmoth::sqlite_profile_detail::step_row(statement, "TASK scan: ")) {
    for (int c = 0; c < 11; ++c) checksum += sqlite3_column_int64(statement.stmt(), c);
    ++rows;
  }
  benchmark::DoNotOptimize(checksum);
  return rows;
}

quillmoth::NativeIr load(std::uint64_t threads) {
  return quillmoth::load_ascend_profile(
      quillmoth::AscendLoadOptions{g_db_path, "ascend_sqlite_hot_path", threads, false});
}

void BM_SqliteTaskScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scan_task_columns(g_db_path));
}

void BM_SqliteLoadedColumnScan(benchmark::State& state) {
  for (auto _ : state) quillmoth::bench::scan_loaded_ascend_columns(g_db_path);
}

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load(static_cast<std::uint64_t>(state.range(0)));
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

std::uint64_t load_peak_resident_bytes(std::uint64_t threads) {
  return quillmoth::bench::peak_resident_bytes_of([threads] { const quillmoth::NativeIr profile = load(threads); });
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    const std::uint64_t tasks = scan_task_columns(g_db_path);
    const std::uint64_t peak_1 = load_peak_resident_bytes(1);
    const std::uint64_t peak_4 = load_peak_resident_bytes(4);

    benchmark::RegisterBenchmark("sqlite_task_scan", BM_SqliteTaskScan)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("sqlite_loaded_column_scan", BM_SqliteLoadedColumnScan)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("ascend_load", BM_AscendLoad)
        ->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double task_scan = reporter.milliseconds("sqlite_task_scan");
    const double scan = reporter.milliseconds("sqlite_loaded_column_scan");
    const double load_1 = reporter.milliseconds("ascend_load/threads:1");
    const double load_4 = reporter.milliseconds("ascend_load/threads:4");
    std::printf("tasks=%llu\n", static_cast<unsigned long long>(tasks));
    std::printf("sqlite_loaded_column_scan_ms=%.1f sqlite_task_scan_ms=%.1f\n", scan, task_scan);
    std::printf("load_threads_1_ms=%.1f ratio_to_scan=%.2f (target <= 2.5) ratio_to_task_scan=%.2f\n", load_1,
                load_1 / scan, load_1 / task_scan);
    std::printf("load_threads_4_ms=%.1f ratio_to_scan=%.2f (target <= 1.5) ratio_to_task_scan=%.2f\n", load_4,
                load_4 / scan, load_4 / task_scan);
    std::printf("peak_rss_bytes_per_task threads_1=%.0f threads_4=%.0f (target <= 400)\n",
                static_cast<double>(peak_1) / static_cast<double>(tasks),
                static_cast<double>(peak_4) / static_cast<double>(tasks));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
