// collective_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), loaded
// with 4 threads and anchored under the program's rule set, with its
// loop-tree rows built outside the timed part, times the collectives stage
// as the pipeline runs it for one database: build_global_collective_rows
// over the event, anchor and loop-tree rows, then
// write_collective_global_link_table of its member rows. Prints, from the
// same run, the builder's ratio to the 4-thread load, the writer's ratio to
// a raw prepared-INSERT loop of the same rows and columns into the same
// table (the two timed by turns, medians compared), and the peak resident memory of the builder beyond its inputs per
// task, measured in a child process.
#include <malloc.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "model/timing.hpp"
#include "pipeline/output_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"
#include "writers/collective_writers.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

// One anchored profile with its loop-tree rows, and the collectives stage's
// input over them, as the pipeline holds them.
struct StageInputs {
  std::unique_ptr<quillmoth::NativeIr> profile;
  quillmoth::LoopTreeRows tree;
  quillmoth::CollectiveTagMemberInput input;
};

StageInputs stage_inputs() {
  StageInputs inputs;
  inputs.profile = std::make_unique<quillmoth::NativeIr>(load());
  quillmoth::AnalysisOptions analysis;
  analysis.rules = quillmoth::bench::program_rule_set();
  analysis.worker_count = kLoadThreads;
  {
    quillmoth::RulePolicySet anchor_rules = analysis.rules;
    quillmoth::build_flat_anchors(*inputs.profile, anchor_rules);
  }
  inputs.tree = quillmoth::build_loop_tree_rows(*inputs.profile, analysis);
  inputs.input = {"bench.db",
                  0,
                  0,
                  quillmoth::sourced_rows(quillmoth::build_timeline_event_rows(*inputs.profile, 0).events),
                  quillmoth::sourced_rows(quillmoth::build_sidecar_anchor_rows(*inputs.profile, 0)),
                  inputs.tree.nodes,
                  quillmoth::held_rows(inputs.tree.node_anchors)};
  return inputs;
}

std::unique_ptr<StageInputs> g_inputs;
quillmoth::GlobalCollectiveRows g_rows;
std::unique_ptr<quillmoth::bench::ScratchFolder> g_scratch;

quillmoth::GlobalCollectiveRows build_rows() {
  return quillmoth::build_global_collective_rows({g_inputs->input}, {"bench", 0});
}

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_BuildGlobalCollectiveRows(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::GlobalCollectiveRows rows = build_rows();
    benchmark::DoNotOptimize(rows.member_rows.data());
  }
  state.counters["member_rows"] = static_cast<double>(g_rows.member_rows.size());
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The same rows into the same table with nothing but SQLite's own calls:
// one connection, one transaction, one prepared INSERT bound column by column.
void raw_insert_loop(const std::string& path, const std::vector<quillmoth::GlobalCollectiveMemberRow>& rows) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
  check(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM quillmoth_collective_global_link", nullptr, nullptr, nullptr),
        db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO quillmoth_collective_global_link VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr),
        db, "prepare");
  const auto text = [&](int i, const std::string& value) {
    sqlite3_bind_text(insert, i, value.c_str(), -1, SQLITE_TRANSIENT);
  };
  for (const quillmoth::GlobalCollectiveMemberRow& row : rows) {
    text(1, row.candidate_collective_key);
    text(2, row.db_name);
    sqlite3_bind_int64(insert, 3, row.db_idx);
    sqlite3_bind_int64(insert, 4, row.device_id);
    text(5, row.member_id);
    text(6, row.pair_id);
    text(7, row.local_node_id);
    sqlite3_bind_int64(insert, 8, row.occurrence_idx);
    sqlite3_bind_int64(insert, 9, row.idx_in_occurrence);
    text(10, row.op_type);
    text(11, row.anchor_id);
    text(12, row.event_id);
    text(13, row.source_table);
    text(14, row.source_key);
    text(15, row.connection_id);
    text(16, row.op_id);
    sqlite3_bind_int64(insert, 17, row.start_ns);
    sqlite3_bind_int64(insert, 18, row.end_ns);
    sqlite3_bind_double(insert, 19, row.dur_us);
    text(20, row.validation_status);
    sqlite3_bind_double(insert, 21, row.confidence);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

struct WriteTimes {
  double writer_ms = 0.0;
  double raw_ms = 0.0;
};

// The writer and the raw loop timed by turns, each rewriting its own file
// that already holds the table, so that the load of a shared machine falls
// on both alike; the median of each.
WriteTimes time_writes(int rounds) {
  const std::string writer_path = (g_scratch->path() / "writer.db").string();
  const std::string raw_path = (g_scratch->path() / "raw.db").string();
  quillmoth::ensure_compatibility_tables(writer_path, {quillmoth::collective_global_link_table_schema()});
  quillmoth::ensure_compatibility_tables(raw_path, {quillmoth::collective_global_link_table_schema()});
  std::vector<double> writer;
  std::vector<double> raw;
  for (int round = 0; round < rounds; ++round) {
    const quillmoth::Stopwatch raw_watch;
    raw_insert_loop(raw_path, g_rows.member_rows);
    raw.push_back(raw_watch.elapsed_ms());
    const quillmoth::Stopwatch writer_watch;
    quillmoth::write_collective_global_link_table(writer_path, g_rows.member_rows);
    writer.push_back(writer_watch.elapsed_ms());
  }
  return {quillmoth::bench::median_of(writer), quillmoth::bench::median_of(raw)};
}

struct BuilderMemory {
  std::uint64_t tasks = 0;
  std::uint64_t peak_bytes = 0;  // peak while building, beyond the stage's inputs
};

BuilderMemory measure_builder_memory() {
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(2, [] {
    g_inputs = std::make_unique<StageInputs>(stage_inputs());
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::GlobalCollectiveRows rows = build_rows();
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    benchmark::DoNotOptimize(rows.member_rows.data());
    return std::vector<std::uint64_t>{g_inputs->profile->tasks.size(), peak > before ? peak - before : 0};
  });
  return BuilderMemory{figures[0], figures[1]};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    quillmoth::bench::program_rule_set();
    const BuilderMemory memory = measure_builder_memory();
    g_inputs = std::make_unique<StageInputs>(stage_inputs());
    g_rows = build_rows();
    g_scratch = std::make_unique<quillmoth::bench::ScratchFolder>("quillmoth-collective-bench");

    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    };
    add("ascend_load_threads_4", BM_AscendLoad);
    add("build_global_collective_rows", BM_BuildGlobalCollectiveRows);
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ms = [&reporter](const char* name) { return reporter.milliseconds(name); };
    const double load_ms = ms("ascend_load_threads_4");
    const double build_ms = ms("build_global_collective_rows");
    constexpr int kWriteRounds = 9;
    const WriteTimes writes = time_writes(kWriteRounds);
    std::printf("tasks=%llu anchors=%zu node_anchor_rows=%zu member_rows=%zu candidates=%zu\n",
                static_cast<unsigned long long>(memory.tasks), g_inputs->profile->anchors.size(),
                g_inputs->tree.node_anchors.size(), g_rows.member_rows.size(), g_rows.summary_rows.size());
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("build_global_collective_rows_ms=%.1f ratio_to_load=%.3f (target <= 0.25)\n", build_ms,
                build_ms / load_ms);
    std::printf("write_link_table_ms=%.2f raw_insert_loop_ms=%.2f ratio=%.3f (target <= 1.25; medians of %d turns)\n",
                writes.writer_ms, writes.raw_ms, writes.writer_ms / writes.raw_ms, kWriteRounds);
    std::printf("builder_peak_bytes_per_task=%.1f (target <= 48)\n",
                static_cast<double>(memory.peak_bytes) / static_cast<double>(memory.tasks));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
