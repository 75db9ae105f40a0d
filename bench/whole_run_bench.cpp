// whole_run_bench [--tasks N] [--db PATH] [--sizes SMALL,LARGE | --no-sizes]
//
// The whole default run of the program on a synthetic Ascend database
// (2,000,000 tasks unless told otherwise; --db runs an existing one) against
// its floors, from one run: the one-thread raw scan of every column the
// loaders read, plus the physical write floor of the database the run wrote
// (its size written in 1 MiB blocks with one fdatasync, the disk's own
// speed). Prints the run's ratio to the scan plus that floor, and beside it
// the ratio to the scan plus a raw rewrite of every table of the written
// database (one prepared INSERT and one transaction per table, same
// indexes, less the reading of those rows back), and its peak memory per
// task, the program running as a child of its own with 4 threads. Then, unless --no-sizes, runs it again on
// generated databases of 200,000 and 2,000,000 tasks (or the two --sizes)
// and prints the time per task at each size and the ratio of the larger's
// to the smaller's. The written databases take several KB per task of disk.
//
// While the default run (augmented database) stops short of its output, the
// run with --no-aug-db --compat-db-out is measured instead, and said so.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/database_rewrite.hpp"
#include "support/disk_write_floor.hpp"
#include "support/loaded_columns_scan.hpp"
#include "support/measurements.hpp"
#include "support/program_child.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::bench::ProgramRun;
using quillmoth::bench::run_program;
using quillmoth::bench::timed_after_sync;

constexpr std::uint64_t kProbeTasks = 2000;

// Which run of the program is measured, and the database it writes.
enum class RunMode { augmented, compatibility };

std::vector<std::string> program_arguments(RunMode mode, const std::string& input, const std::string& output) {
  if (mode == RunMode::augmented) return {QUILLMOTH_PROGRAM, input, "--threads", "4", "--aug-db-out", output};
  return {QUILLMOTH_PROGRAM, input, "--threads", "4", "--no-aug-db", "--compat-db-out", output};
}

// The default run when it writes its database (tried on a small profile),
// else the compatibility run.
RunMode choose_mode(const quillmoth::bench::ScratchFolder& scratch) {
  const quillmoth::bench::GeneratedAscendDatabase probe(kProbeTasks);
  const ProgramRun run = run_program(program_arguments(RunMode::augmented, probe.path(), scratch.fresh("probe.db")),
                                     scratch.fresh("probe.log"));
  if (run.ok) {
    std::printf("mode=default (augmented database)\n");
    return RunMode::augmented;
  }
  std::printf("mode=compat_db: the default run fails (%s); measuring --no-aug-db --compat-db-out\n",
              run.first_error_line.c_str());
  return RunMode::compatibility;
}

ProgramRun run_checked(RunMode mode, const std::string& input, const std::string& output,
                       const quillmoth::bench::ScratchFolder& scratch) {
  const std::string log = scratch.fresh("run.log");
  ProgramRun run = run_program(program_arguments(mode, input, output), log);
  if (!run.ok) throw std::runtime_error("the program failed on " + input + ": " + run.first_error_line);
  return run;
}

double per_task_us(double ms, std::uint64_t tasks) { return ms * 1000.0 / static_cast<double>(tasks); }

}  // namespace

int main(int argc, char** argv) {
  try {
    bool sizes = true;
    std::uint64_t small_tasks = 200000;
    std::uint64_t large_tasks = 2000000;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--no-sizes") {
        sizes = false;
      } else if (arg == "--sizes" && i + 1 < argc) {
        const std::string list = argv[++i];
        const std::size_t comma = list.find(',');
        if (comma == std::string::npos) throw std::invalid_argument("--sizes wants SMALL,LARGE");
        small_tasks = std::stoull(list.substr(0, comma));
        large_tasks = std::stoull(list.substr(comma + 1));
      } else {
        rest.push_back(argv[i]);
      }
    }
    const quillmoth::bench::BenchDatabase database(static_cast<int>(rest.size()), rest.data(), 2000000);
    const quillmoth::bench::ScratchFolder scratch("quillmoth-whole-run-bench");
    const RunMode mode = choose_mode(scratch);

    // The scan, the run, the rewrite of what it wrote and the reading of that
    // back, in turn, each after a sync.
    const double scan_ms = timed_after_sync([&] { quillmoth::bench::scan_loaded_ascend_columns(database.path()); });
    const std::string written = scratch.fresh("written.db");
    const ProgramRun run = run_checked(mode, database.path(), written, scratch);
    const std::uint64_t written_bytes = std::filesystem::file_size(written);
    const double disk_floor_ms = quillmoth::bench::disk_write_floor_ms(scratch.fresh("floor.bin"), written_bytes);
    const double copy_ms = timed_after_sync([&] { quillmoth::bench::copy_tables(written, scratch.fresh("copy.db")); });
    const double read_back_ms = quillmoth::bench::scan_tables(written);
    const double write_floor_ms = copy_ms - read_back_ms;
    const double floor_ms = scan_ms + write_floor_ms;
    const auto tasks = database.tasks();
    std::printf("tasks=%llu written_bytes=%llu\n", static_cast<unsigned long long>(tasks),
                static_cast<unsigned long long>(written_bytes));
    std::printf("scan_floor_ms=%.1f disk_write_floor_ms=%.1f (%.0f MB/s)\n", scan_ms, disk_floor_ms,
                static_cast<double>(written_bytes) / 1e3 / disk_floor_ms);
    std::printf("rewrite_ms=%.1f read_back_ms=%.1f rewrite_floor_ms=%.1f\n", copy_ms, read_back_ms, write_floor_ms);
    std::printf("whole_run_ms=%.1f ratio_to_scan_plus_disk_floor=%.2f (target <= 3) ratio_to_scan_plus_rewrite=%.2f\n",
                run.ms, run.ms / (scan_ms + disk_floor_ms), run.ms / floor_ms);
    std::printf("peak_rss_bytes_per_task=%.1f (target <= 1024)\n",
                static_cast<double>(run.peak_bytes) / static_cast<double>(tasks));
    // The written files of this size go before the next sizes need the disk.
    std::filesystem::remove(written);
    std::filesystem::remove(scratch.path() / "copy.db");
    if (!sizes) return 0;

    std::printf("time_per_task_us tasks=%llu: %.3f\n", static_cast<unsigned long long>(tasks),
                per_task_us(run.ms, tasks));
    double small_us = 0;
    double large_us = 0;
    for (const std::uint64_t size : {small_tasks, large_tasks}) {
      const quillmoth::bench::GeneratedAscendDatabase generated(size);
      const ProgramRun sized = run_checked(mode, generated.path(), scratch.fresh("sized.db"), scratch);
      const double us = per_task_us(sized.ms, size);
      (size == small_tasks ? small_us : large_us) = us;
      std::printf("time_per_task_us tasks=%llu: %.3f peak_rss_bytes_per_task=%.1f\n",
                  static_cast<unsigned long long>(size), us,
                  static_cast<double>(sized.peak_bytes) / static_cast<double>(size));
    }
    std::printf("time_per_task ratio %llu/%llu=%.2f (target <= 1.2 for 2000000/200000)\n",
                static_cast<unsigned long long>(large_tasks), static_cast<unsigned long long>(small_tasks),
                large_us / small_us);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
