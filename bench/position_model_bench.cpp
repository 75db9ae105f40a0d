// position_model_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise;
// --db loads an existing one), recovers every device's structure as the
// program does, then times:
//   - the Position model of all devices (build_position_model per device,
//     appended), against the 4-thread load of the same database, and the
//     bytes the model holds per token;
//   - write_position_sidecar_tables of that model into a fresh file, against
//     a raw prepared-INSERT loop of the same rows and columns into the same
//     tables, with the same 16 indexes created after the rows, in one
//     transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "loop_tree/device_structures.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/position_model.hpp"
#include "pipeline/position_tables.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

using namespace quillmoth;

// The thread count of every load here, the same one the first benchmark's name reports.
constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;
// These pointers are set by main to objects that live in main's scope until after
// RunSpecifiedBenchmarks returns; the benchmark functions dereference them without checks, so they
// must be set before the benchmarks run.
const std::vector<DeviceStructureResult>* g_devices = nullptr;
const PositionModel* g_model = nullptr;
const bench::ScratchFolder* g_scratch = nullptr;

NativeIr load() { return bench::load_ascend_database(g_db_path, kLoadThreads); }

// Appends each device's Position model in the order the devices come, so the model's row counts
// are the sums over devices.
PositionModel build_all_positions(const std::vector<DeviceStructureResult>& devices) {
  // Tree ids carry the device only when there are several: devices 0 and 3 give
  // "native-report-tree-d0" and "native-report-tree-d3", while a single device gives plain
  // "native-report-tree".
  const bool device_qualified = devices.size() > 1;
  PositionModel model;
  for (const DeviceStructureResult& device : devices) {
    std::string tree_id = "native-report-tree";
    if (device_qualified) tree_id += "-d" + std::to_string(device.device_id);
    model.append(build_position_model(device.graph, device.tokens, 0, tree_id, "anchor_tree", device_qualified));
  }
  return model;
}

// The raw loop: one statement per table, each column bound by hand.
class RawInsert {
 public:
  // Preparation failure throws with SQLite's message, so an object that exists always holds a
  // prepared statement.
  RawInsert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~RawInsert() { sqlite3_finalize(stmt_); }
  RawInsert(const RawInsert&) = delete;
  RawInsert& operator=(const RawInsert&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so the bound value may be a row field that the
  // next read overwrites; the pre-increment binds parameter 1 first, so calls must come in the
  // column order of the rendered INSERT.
  RawInsert& text(const std::string& value) {
    sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // An empty string is stored as NULL, so an empty value and an absent one read back the same.
  RawInsert& text_or_null(const std::string& value) {
    if (value.empty()) {
      sqlite3_bind_null(stmt_, ++index_);
      return *this;
    }
    return text(value);
  }
  RawInsert& integer(std::int64_t value) {
    sqlite3_bind_int64(stmt_, ++index_, value);
    return *this;
  }
  // Any result other than SQLITE_DONE throws; reset, cleared bindings and a zero index leave the
  // statement ready for the next row to start again at parameter 1.
  void step() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

// Rows go through the model's read_* accessors, one reused row object per table, so the loop pays
// the same row reads as the writer but no other per-row work.
void raw_insert_positions(const std::string& path, const PositionModel& model) {
  OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  for (const TableSchema& schema :
       {position_refinement_table_schema(), position_occurrence_table_schema(), position_member_table_schema(),
        execution_tree_edge_table_schema(), execution_tree_edge_role_table_schema(), semantic_node_table_schema()}) {
    exec_sqlite(db, render_create_table(schema), kSidecarExecError);
  }
  // Every insert and the index creation run inside this one transaction; an exception before
  // COMMIT leaves without committing.
  exec_sqlite(db, "BEGIN IMMEDIATE", kSidecarExecError);
  {
    RawInsert insert(db, render_insert(position_refinement_table_schema()).c_str());
    PositionRefinementRow r;
    for (std::size_t i = 0; i < model.refinement_count(); ++i) {
      model.read_refinement(i, r);
      insert.text(r.parent_position_id).integer(r.slot_ordinal).text(r.child_position_id).integer(r.db_idx)
          .integer(r.device_id).text(r.tree_id).text(r.view_name).step();
    }
  }
  {
    RawInsert insert(db, render_insert(position_occurrence_table_schema()).c_str());
    PositionOccurrenceRow o;
    for (std::size_t i = 0; i < model.occurrence_count(); ++i) {
      model.read_occurrence(i, o);
      insert.text(o.occurrence_id).text(o.position_id).text_or_null(o.parent_occurrence_id).integer(o.db_idx)
          .integer(o.device_id).text(o.tree_id).text(o.view_name).integer(o.occurrence_idx)
          .integer(o.repeat_iteration).integer(o.token_start_ordinal).integer(o.token_end_exclusive)
          .text(o.rooted_position_path).text(o.occurrence_path).step();
    }
  }
  {
    RawInsert insert(db, render_insert(position_member_table_schema()).c_str());
    PositionMemberRow m;
    for (std::size_t i = 0; i < model.member_count(); ++i) {
      model.read_member(i, m);
      insert.text(m.parent_position_id).text(m.parent_occurrence_id).integer(m.slot_ordinal).integer(m.member_order)
          .text(m.member_kind).text_or_null(m.child_position_id).text_or_null(m.child_occurrence_id);
      // A negative terminal ordinal stands for no token and is bound as NULL through
      // text_or_null(""), which still advances the parameter index so the columns after it stay
      // aligned.
      if (m.terminal_token_ordinal < 0) {
        insert.text_or_null("");
      } else {
        insert.integer(m.terminal_token_ordinal);
      }
      insert.text_or_null(m.terminal_anchor_id).integer(m.db_idx).integer(m.device_id).text(m.tree_id)
          .text(m.view_name).text(m.member_path).step();
    }
  }
  {
    RawInsert insert(db, render_insert(execution_tree_edge_table_schema()).c_str());
    ExecutionTreeEdgeRow e;
    for (std::size_t i = 0; i < model.edge_count(); ++i) {
      model.read_edge(i, e);
      insert.text(e.edge_id).text(e.edge_role_id).integer(e.edge_order).integer(e.edge_ordinal_in_role)
          .text(e.parent_position_id).text(e.parent_tree_path).text(e.parent_occurrence_id)
          .integer(e.parent_occurrence_idx).integer(e.parent_repeat_iteration).text(e.parent_occurrence_path)
          .text(e.child_position_id).text(e.child_occurrence_id).integer(e.child_occurrence_idx)
          .integer(e.child_repeat_iteration).integer(e.child_token_start_ordinal)
          .integer(e.child_token_end_exclusive).text(e.child_occurrence_path).integer(e.db_idx).integer(e.device_id)
          .text(e.tree_id).text(e.view_name).step();
    }
  }
  // Indexes are built after all rows are in, inside the same transaction, as the writer it is
  // compared with is described to do.
  create_position_indexes(db);
  exec_sqlite(db, "COMMIT", kSidecarExecError);
  connection.close();
}

// Each iteration loads the whole database and drops it; its time is the baseline the model time is
// divided by.
void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

// Only the model build is timed: structures were recovered once in main and are shared by every
// iteration.
void BM_PositionModel(benchmark::State& state) {
  for (auto _ : state) {
    PositionModel model = build_all_positions(*g_devices);
    benchmark::DoNotOptimize(model.edge_count());
  }
}

// Each run writes a fresh file, removed after it (the files are large).
template <class Write>
void write_fresh_files(benchmark::State& state, const Write& write) {
  // Holds the size of the last iteration's file, reported as a counter after the loop.
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::string path = g_scratch->fresh("positions.db");
    write(path);
    // Reading the size and removing the file are kept out of the timed part, so each iteration
    // times only its write.
    state.PauseTiming();
    bytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_PositionWriter(benchmark::State& state) {
  write_fresh_files(state, [](const std::string& path) { write_position_sidecar_tables(path, *g_model); });
}

void BM_RawInsertLoop(benchmark::State& state) {
  write_fresh_files(state, [](const std::string& path) { raw_insert_positions(path, *g_model); });
}

}  // namespace

// Order matters: the database, scratch folder, anchored profile, device structures and model are
// all ready, and the globals point at them, before any benchmark is registered or run.
int main(int argc, char** argv) {
  try {
    const bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    const bench::ScratchFolder scratch("quillmoth-position-bench");
    g_scratch = &scratch;

    NativeIr profile = load();
    AnalysisOptions analysis;
    analysis.rules = bench::program_rule_set();
    {
      // The anchor build takes the rules by non-const reference, so it gets a copy in its own
      // scope and analysis.rules stays as the program's set for the structure recovery.
      RulePolicySet anchor_rules = analysis.rules;
      build_flat_anchors(profile, anchor_rules);
    }
    // Called without a device id, so every device's structure is recovered.
    const std::vector<DeviceStructureResult> devices = recover_device_structures(profile, analysis);
    g_devices = &devices;
    std::uint64_t tokens = 0;
    // Token total over all devices, the divisor of the model's bytes per token.
    for (const DeviceStructureResult& device : devices) tokens += device.tokens.size();
    const PositionModel model = build_all_positions(devices);
    g_model = &model;

    benchmark::RegisterBenchmark("ascend_load_threads_4", BM_AscendLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("position_model", BM_PositionModel)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    // The two writers get two iterations, each writing and removing a full file.
    benchmark::RegisterBenchmark("position_writer", BM_PositionWriter)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
    benchmark::RegisterBenchmark("raw_insert_loop", BM_RawInsertLoop)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
    bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("ascend_load_threads_4");
    const double model_ms = reporter.milliseconds("position_model");
    const double writer_ms = reporter.milliseconds("position_writer");
    const double raw_ms = reporter.milliseconds("raw_insert_loop");
    std::printf("tasks=%llu devices=%zu tokens=%llu\n", static_cast<unsigned long long>(database.tasks()),
                devices.size(), static_cast<unsigned long long>(tokens));
    std::printf("occurrences=%zu members=%zu edges=%zu refinements=%zu\n", model.occurrence_count(),
                model.member_count(), model.edge_count(), model.refinement_count());
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    // A ratio of 0.8 means building the model for every device took 80% of one 4-thread load.
    std::printf("position_model_ms=%.1f ratio_to_load=%.2f (target <= 1)\n", model_ms, model_ms / load_ms);
    // A profile with no tokens divides by 1 instead of 0.
    std::printf("position_model_bytes_per_token=%.1f (target <= 300)\n",
                static_cast<double>(model.held_bytes()) / static_cast<double>(tokens == 0 ? 1 : tokens));
    // Writer time over raw-loop time; 1.25 means the writer takes a quarter longer than binding
    // the same rows by hand.
    std::printf("position_writer_ms=%.1f raw_insert_loop_ms=%.1f ratio=%.2f (target <= 1.25)\n", writer_ms, raw_ms,
                writer_ms / raw_ms);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    // Any exception from setup, a benchmark or SQLite ends the run with status 1 and its message.
    return 1;
  }
  return 0;
}
