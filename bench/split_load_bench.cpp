// split_load_bench [--tasks N] [--dir PATH] [Google Benchmark flags]
//
// Loads a synthetic split Ascend profile directory (2,000,000 device tasks
// unless told otherwise, written to a temporary folder first; --dir loads
// an existing one) and prints, from the same run: the time SQLite alone
// needs to step the columns the loader reads from the AscendTask, TaskInfo,
// HCCLTaskSingleDevice, HostTask and ApiData tables, the split loader's
// time and its ratio to that scan, and its peak resident memory per task.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ascend/ascend_loader.hpp"
#include "ascend/split_inventory.hpp"
#include "model/sqlite_reader.hpp"
#include "support/ascend_split_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"
#include "support/run_time_reporter.hpp"

namespace {

using quillmoth::sqlite_profile_detail::ProfileStatement;
using quillmoth::sqlite_profile_detail::ReadOnlyDatabase;

std::string g_dir;

// The tables the loader reads and their columns, stepped and fetched by SQLite alone.
struct Scan {
  const char* table;
  const char* columns;
};
constexpr Scan kScans[] = {
    {"AscendTask",
     "rowid, start_time, duration, device_task_type, stream_id, task_id, context_id, connection_id, host_task_type"},
    {"TaskInfo", "rowid, device_id, stream_id, task_id, context_id, op_name, op_type, task_type"},
    {"HCCLTaskSingleDevice", "stream_id, task_id, context_id, op_name, hccl_name"},
    {"HostTask", "connection_id, task_type"},
    {"ApiData", "rowid, start, end, connection_id, id, thread_id"},
};

// Returns the AscendTask rows stepped.
std::uint64_t scan_split_tables(const std::string& dir) {
  std::uint64_t tasks = 0;
  std::int64_t checksum = 0;
  for (const quillmoth::SplitTableInventory& table : quillmoth::inventory_split_profile(dir)) {
    for (const Scan& scan : kScans) {
      if (table.table_name != scan.table) continue;
      const ReadOnlyDatabase db(table.database_path);
      const ProfileStatement statement(db, std::string("SELECT ") + scan.columns + " FROM " + scan.table);
      const int columns = sqlite3_column_count(statement.stmt());
      while (quillmoth::sqlite_profile_detail::step_row(statement, "split scan: ")) {
        for (int c = 0; c < columns; ++c) {
          if (sqlite3_column_type(statement.stmt(), c) == SQLITE_TEXT) {
            checksum += sqlite3_column_bytes(statement.stmt(), c);
          } else {
            checksum += sqlite3_column_int64(statement.stmt(), c);
          }
        }
        if (table.table_name == "AscendTask") ++tasks;
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
  return tasks;
}

// The fallback warning of every load goes to the options' default sink,
// which drops it.
quillmoth::NativeIr load() {
  return quillmoth::load_ascend_profile(quillmoth::AscendLoadOptions{g_dir, "ascend_sqlite_split", 1, false});
}

void BM_SqliteSplitScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scan_split_tables(g_dir));
}

void BM_SplitLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const quillmoth::bench::BenchArguments arguments = quillmoth::bench::read_bench_arguments(argc, argv, "--dir");
  try {
    std::optional<quillmoth::bench::ScratchFolder> scratch;
    g_dir = arguments.input;
    if (g_dir.empty()) {
      scratch.emplace("quillmoth-split-bench");
      g_dir = (scratch->path() / "PROF").string();
      std::cerr << "writing " << arguments.tasks << " tasks below " << g_dir << "\n";
      quillmoth::bench::write_ascend_split_profile(g_dir, arguments.tasks);
    }
    const std::uint64_t tasks = scan_split_tables(g_dir);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes_of([] { const quillmoth::NativeIr p = load(); });

    benchmark::RegisterBenchmark("sqlite_split_scan", BM_SqliteSplitScan)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("split_load", BM_SplitLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double scan = reporter.milliseconds("sqlite_split_scan");
    const double split = reporter.milliseconds("split_load");
    std::printf("tasks=%llu\n", static_cast<unsigned long long>(tasks));
    std::printf("sqlite_split_scan_ms=%.1f\n", scan);
    std::printf("split_load_ms=%.1f ratio_to_scan=%.2f (target <= 3.0)\n", split, split / scan);
    std::printf("peak_rss_bytes_per_task=%.0f (target <= 600)\n",
                static_cast<double>(peak) / static_cast<double>(tasks));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
