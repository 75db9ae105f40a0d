// context_import_bench [--tasks N] [--steps N] [--db PATH] [Google Benchmark flags]
//
// Generates a synthetic Ascend database (2,000,000 tasks unless told
// otherwise) whose first 2,000 steps carry scheduler execution markers, with
// its context file (or reads --db PATH and PATH.context.jsonl as ascend_gen
// --context-steps writes them). In one run it measures:
//   - the profile's load with 4 threads, the floor of
//   - the context import with its linking, on a copy of the augmented
//     database published without context (target: at most 1.5x the load);
//   - the record import alone (the file read into fresh context tables)
//     against a prepared-INSERT loop of the same six columns (target: at
//     most 4x);
//   - the peak resident memory of publishing with and without the context,
//     each in a child process (target: at most 64 MiB more).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "augmented/augmented_publication.hpp"
#include "context/context_file_import.hpp"
#include "context/scheduler_context.hpp"
#include "model/sqlite_connection.hpp"
#include "schema/augmented_sql.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;
std::string g_context_path;

const quillmoth::bench::ScratchFolder& bench_folder() {
  static const quillmoth::bench::ScratchFolder folder("quillmoth-context-bench");
  return folder;
}

const quillmoth::bench::AnchoredAscendInput& run_input() {
  static const auto input = std::make_unique<quillmoth::bench::AnchoredAscendInput>(
      quillmoth::bench::load_anchored_ascend_input(g_db_path, kLoadThreads));
  return *input;
}

// The augmented database as publication builds it, the context import
// included when `context` is set; the catalogs are left out, being no part
// of what is measured.
void publish(const std::string& output, bool context) {
  const quillmoth::bench::AnchoredAscendInput& input = run_input();
  quillmoth::AnalysisOptions options = input.options;
  if (context) options.context_paths = {g_context_path};
  quillmoth::SidecarPipeline pipeline;
  pipeline.scheduler_context = {quillmoth::import_scheduler_context, quillmoth::load_step_partition_maps};
  quillmoth::AugmentedCatalogWriters no_catalogs{[](std::string_view, const quillmoth::RawSourceSnapshot&,
                                                    const quillmoth::NativeIr&) {},
                                                 [](std::string_view, const std::vector<std::string>&) {}};
  quillmoth::publish_augmented_database(output, {g_db_path}, input.profile, options, pipeline, no_catalogs);
}

const std::string& published_without_context() {
  static const std::string path = [] {
    const std::string output = bench_folder().fresh("base.db");
    publish(output, false);
    return output;
  }();
  return path;
}

void BM_Load4Threads(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::NativeIr profile = quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads);
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_ImportAndLink(benchmark::State& state) {
  const std::string& base = published_without_context();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string copy = bench_folder().fresh("import.db");
    fs::copy_file(base, copy);
    state.ResumeTiming();
    quillmoth::import_scheduler_context(copy, {g_context_path});
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
}

void BM_RecordImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = bench_folder().fresh("records.db");
    const quillmoth::SqliteConnection db = quillmoth::open_augmented_db(path);
    quillmoth::exec_augmented_sql(db, "BEGIN IMMEDIATE", "bench");
    quillmoth::create_context_record_tables(db);
    state.ResumeTiming();
    quillmoth::import_context_file(db, g_context_path, 0);
    quillmoth::exec_augmented_sql(db, "COMMIT", "bench");
  }
}

// The floor of the record import: the same lines into a plain table of the
// same six columns through one prepared INSERT.
void BM_PreparedInsertLoop(benchmark::State& state) {
  std::vector<std::string> lines;
  {
    std::ifstream in(g_context_path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = bench_folder().fresh("loop.db");
    const quillmoth::SqliteConnection db = quillmoth::open_augmented_db(path);
    quillmoth::exec_augmented_sql(db,
                                  "CREATE TABLE record(source_id INTEGER, line_no INTEGER, record_type TEXT, "
                                  "run_id TEXT, producer_id TEXT, raw_json TEXT)",
                                  "bench");
    state.ResumeTiming();
    quillmoth::exec_augmented_sql(db, "BEGIN IMMEDIATE", "bench");
    const quillmoth::SqliteStatement insert(db.handle(), "INSERT INTO record VALUES(?1,?2,?3,?4,?5,?6)", "bench: ");
    std::int64_t line_no = 0;
    for (const std::string& line : lines) {
      insert.bind_int64(1, 0, "bench: ");
      insert.bind_int64(2, ++line_no, "bench: ");
      insert.bind_text(3, "step", "bench: ");
      insert.bind_text(4, "bench-run", "bench: ");
      insert.bind_text(5, "sched-0", "bench: ");
      insert.bind_text(6, line, "bench: ");
      insert.step_done("bench");
    }
    quillmoth::exec_augmented_sql(db, "COMMIT", "bench");
  }
}

std::uint64_t steps_argument(int& argc, char** argv, std::uint64_t fallback) {
  std::uint64_t steps = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--steps" && i + 1 < argc) {
      steps = std::stoull(argv[++i]);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::uint64_t steps = steps_argument(argc, argv, 2000);
    const quillmoth::bench::BenchArguments arguments = quillmoth::bench::read_bench_arguments(argc, argv, "--db");
    std::optional<quillmoth::bench::ScratchFolder> generated;
    g_db_path = arguments.input;
    if (g_db_path.empty()) {
      generated.emplace("quillmoth-context-input");
      g_db_path = (generated->path() / "ascend_context.db").string();
      std::cerr << "writing " << arguments.tasks << " tasks and " << steps << " context steps to " << g_db_path
                << "\n";
      quillmoth::bench::write_ascend_profile(g_db_path, arguments.tasks, steps);
    }
    g_context_path = quillmoth::bench::context_file_path(g_db_path);
    quillmoth::bench::program_rule_set();

    // The folder is made here, so that the measuring children write into it
    // and it goes with this process.
    const std::string peak_output = bench_folder().fresh("peak.db");
    const std::uint64_t without_peak = quillmoth::bench::peak_resident_bytes_of([&] { publish(peak_output, false); });
    fs::remove(peak_output);
    const std::uint64_t with_peak = quillmoth::bench::peak_resident_bytes_of([&] { publish(peak_output, true); });
    fs::remove(peak_output);

    benchmark::RegisterBenchmark("load_4_threads", BM_Load4Threads)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("import_and_link", BM_ImportAndLink)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("record_import", BM_RecordImport)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("prepared_insert_loop", BM_PreparedInsertLoop)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("load_4_threads");
    const double import_ms = reporter.milliseconds("import_and_link");
    const double records_ms = reporter.milliseconds("record_import");
    const double loop_ms = reporter.milliseconds("prepared_insert_loop");
    std::printf("tasks=%llu context_steps=%llu\n", static_cast<unsigned long long>(arguments.tasks),
                static_cast<unsigned long long>(steps));
    std::printf("load_4_threads_ms=%.1f\n", load_ms);
    std::printf("import_and_link_ms=%.1f ratio=%.2f (target <= 1.5)\n", import_ms, import_ms / load_ms);
    std::printf("prepared_insert_loop_ms=%.1f\n", loop_ms);
    std::printf("record_import_ms=%.1f ratio=%.2f (target <= 4)\n", records_ms, records_ms / loop_ms);
    std::printf("peak_rss_mb without_context=%.1f with_context=%.1f above=%.1f (target <= 64)\n",
                static_cast<double>(without_peak) / 1048576.0, static_cast<double>(with_peak) / 1048576.0,
                (static_cast<double>(with_peak) - static_cast<double>(without_peak)) / 1048576.0);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
