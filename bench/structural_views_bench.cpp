// structural_views_bench [--tasks N] [--db PATH]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), loaded
// with 4 threads and anchored under the program's rule set, writes the
// compatibility database as far as its tables reach the structural views
// phase (runtime-device tables, events, anchors, auxiliary links and the
// report tree with its node anchors). Then times, on fresh copies of that
// file, the structural views phase against a raw SQLite baseline that creates
// the same lookup indexes in one transaction. The two are timed by turns,
// three rounds, each after a sync, and compared by their medians. Prints the
// ratio beside its target, and the peak resident memory the phase adds,
// measured in a child process, beside SQLite's page cache limit.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "model/diagnostics.hpp"
#include "model/timing.hpp"
#include "pipeline/compatibility_indexes.hpp"
#include "pipeline/graph_replay_views.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/report_tree_tables.hpp"
#include "pipeline/semantic_tree_views.hpp"
#include "pipeline/structural_views.hpp"
#include "relations/runtime_device_rows.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/timeline_writers.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

// The compatibility database up to the views phase, written by the sidecar
// writers.
void write_compatibility_tables(const std::string& path, const std::string& db_path) {
  quillmoth::NativeIr profile = quillmoth::bench::load_ascend_database(db_path, kLoadThreads);
  quillmoth::AnalysisOptions analysis;
  analysis.rules = quillmoth::bench::program_rule_set();
  analysis.source_kind = "ascend_sqlite_hot_path";
  analysis.input_format = "ascend_profiler_sqlite";
  analysis.source_path = db_path;
  analysis.worker_count = kLoadThreads;
  {
    quillmoth::RulePolicySet anchor_rules = analysis.rules;
    quillmoth::build_flat_anchors(profile, anchor_rules);
  }
  quillmoth::ensure_all_compatibility_tables(path);
  quillmoth::write_runtime_device_tables(path, quillmoth::build_runtime_device_rows(profile, 0));
  {
    const quillmoth::TimelineEventRows events = quillmoth::build_timeline_event_rows(profile, 0);
    quillmoth::write_event_table(path, events.events);
    quillmoth::write_event_source_table(path, events.sources);
  }
  quillmoth::write_anchor_table(path, quillmoth::build_sidecar_anchor_rows(profile, 0));
  quillmoth::write_anchor_aux_tables(path, quillmoth::build_attributed_anchor_windows(profile, analysis.rules, 0));
  quillmoth::LoopTreeRows tree =
      quillmoth::build_loop_tree_rows(profile, analysis, quillmoth::recover_device_structures(profile, analysis), true);
  quillmoth::write_loop_viz_node_tables(path, {std::move(tree.nodes), std::move(tree.edges), std::move(tree.loops)});
  quillmoth::write_viz_node_anchor_tables(path, {std::move(tree.node_anchors), std::move(tree.primary_nodes)});
}

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("raw baseline: ") + sqlite3_errmsg(db));
  }
}

// The baseline: the same indexes, created by hand in one transaction.
void create_raw_indexes(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("raw baseline: cannot open " + path);
  }
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, &sqlite3_close);
  exec(db, "BEGIN IMMEDIATE");
  for (const auto* list : {&quillmoth::runtime_lookup_indexes(), &quillmoth::compatibility_indexes()}) {
    for (const quillmoth::CompatibilityIndex& index : *list) exec(db, quillmoth::render_create_index(index));
  }
  exec(db, "COMMIT");
}

void run_phase(const std::string& path) {
  quillmoth::create_structural_views(path, false, quillmoth::discarded_diagnostics());
}

// The same, writing the time of each step.
void run_phase_with_timings(const std::string& path) {
  quillmoth::StreamDiagnostics diagnostics(std::cout);
  quillmoth::create_structural_views(path, true, diagnostics);
  std::cout.flush();
}

// `work` on a fresh copy of the written database, timed once the dirty
// pages of the copy are on disk; the copy is removed afterwards, so that the
// disk holds the written database and one copy at a time.
template <class Work>
double time_on_copy(const quillmoth::bench::ScratchFolder& scratch, const std::string& base, const char* name,
                    const Work& work) {
  const std::string path = scratch.fresh(name);
  std::filesystem::copy_file(base, path);
  sync();
  const quillmoth::Stopwatch watch;
  work(path);
  const double milliseconds = watch.elapsed_ms();
  std::filesystem::remove(path);
  return milliseconds;
}

// The one integer a query gives; -1 when it fails.
std::int64_t query_integer(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, &sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return -1;
  const std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return value;
}

std::int64_t count_rows(const std::string& path, const char* table) {
  return query_integer(path, std::string("SELECT COUNT(*) FROM ") + table);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    const quillmoth::bench::ScratchFolder scratch("quillmoth-structural-views-bench");
    const std::string base = scratch.fresh("compat.db");
    {
      const quillmoth::Stopwatch watch;
      write_compatibility_tables(base, database.path());
      std::printf("compatibility_tables_write_ms=%.1f\n", watch.elapsed_ms());
    }

    constexpr int kRounds = 3;
    std::vector<double> phase;
    std::vector<double> raw;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) raw.push_back(time_on_copy(scratch, base, "raw.db", create_raw_indexes));
      phase.push_back(time_on_copy(scratch, base, "phase.db", run_phase));
      if (round % 2 == 1) raw.push_back(time_on_copy(scratch, base, "raw.db", create_raw_indexes));
    }

    // The phase's own peak beyond the process before it (SQLite's page cache
    // and statement memory only), with the time of each step.
    std::fflush(stdout);
    const std::string phase_path = scratch.fresh("memory.db");
    const std::uint64_t phase_peak = quillmoth::bench::measure_in_child(1, [&] {
      const std::string& path = phase_path;
      std::filesystem::copy_file(base, path);
      const std::uint64_t before = quillmoth::bench::resident_bytes();
      quillmoth::bench::reset_peak_resident();
      run_phase_with_timings(path);
      const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
      return std::vector<std::uint64_t>{peak > before ? peak - before : 0};
    })[0];

    const double phase_ms = quillmoth::bench::median_of(phase);
    const double raw_ms = quillmoth::bench::median_of(raw);
    std::printf("tasks=%llu runtime_calls=%lld anchors=%lld node_anchors=%lld host_intervals=%lld bubbles=%lld\n",
                static_cast<unsigned long long>(database.tasks()),
                static_cast<long long>(count_rows(phase_path, "quillmoth_runtime_call")),
                static_cast<long long>(count_rows(phase_path, "quillmoth_anchor")),
                static_cast<long long>(count_rows(phase_path, "quillmoth_viz_node_anchor")),
                static_cast<long long>(count_rows(phase_path, "quillmoth_anchor_host_interval")),
                static_cast<long long>(count_rows(phase_path, "quillmoth_structure_bubble_occurrence")));
    std::printf("structural_views_ms=%.1f raw_create_indexes_ms=%.1f ratio_to_raw=%.3f (target <= 1.5; medians of %d "
                "rounds by turns)\n",
                phase_ms, raw_ms, phase_ms / raw_ms, kRounds);
    // PRAGMA cache_size: pages, or KiB when negative.
    std::printf("phase_peak_bytes=%llu (SQLite page cache per connection, cache_size: %lld)\n",
                static_cast<unsigned long long>(phase_peak),
                static_cast<long long>(query_integer(phase_path, "PRAGMA cache_size")));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
