// Writing the event-reconciliation tables of a generated 2,000,000-task
// profile (reconciled under the shipped default manifest) into a sidecar
// file, beside the floor of that write: the same decision and member rows,
// read back from a written sidecar beforehand, bound through one prepared
// INSERT per table in one transaction of a fresh file, with the same two
// indexes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "rules/event_reconciliation.hpp"
#include "support/rules_profile.hpp"
#include "support/scratch_folder.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace {

namespace fs = std::filesystem;
using quillmoth::NativeIr;

// A private folder for the written files, removed at exit.
const quillmoth::bench::ScratchFolder& bench_folder() {
  // Built on the first call and shared by every file this bench writes, so the reference, baseline
  // and sidecar files all land in the one folder.
  static const quillmoth::bench::ScratchFolder folder;
  return folder;
}

// Caches one profile per task count: the first call for a count generates it and reconciles it,
// and later calls return the same object, so no benchmark iteration pays for generation.
NativeIr& profile_of(std::uint64_t tasks) {
  static std::map<std::uint64_t, std::unique_ptr<NativeIr>> profiles;
  // operator[] inserts an empty pointer on the first request for a count; a null slot means the
  // profile is not built yet.
  auto& slot = profiles[tasks];
  if (!slot) {
    slot = std::make_unique<NativeIr>(quillmoth::bench::generate_rules_bench_profile(tasks));
    const auto policy = quillmoth::load_event_reconciliation_manifest(std::string(QUILLMOTH_SOURCE_DATA_DIR) +
                                                                      "/default_event_reconciliation_rules.yaml");
    // The reconciliation is stored on the profile itself, so the writer finds the decisions and
    // members there.
    slot->event_reconciliation = quillmoth::reconcile_events(*slot, policy);
  }
  return *slot;
}

// OK, DONE and ROW all pass because callers hand in results of prepare, exec and step alike; any
// other code throws with the connection's message.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// One stored value of a written row.
struct Cell {
  // Only the field matching type is filled; a NULL cell carries nothing, and insert_rows binds
  // nothing for it.
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;
};
using Rows = std::vector<std::vector<Cell>>;

// Every row of a table of the written sidecar, in rowid order.
Rows read_rows(sqlite3* db, const quillmoth::TableSchema& schema) {
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(db, ("SELECT * FROM " + schema.name + " ORDER BY rowid").c_str(), -1, &select, nullptr),
        db, "prepare select");
  Rows rows;
  int rc = 0;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    // Each row gets one cell per schema column, and column i of SELECT * goes into cell i, so the
    // table's columns are taken to be the schema's, in its order.
    std::vector<Cell>& row = rows.emplace_back(schema.columns.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int column = static_cast<int>(i);
      Cell& cell = row[i];
      cell.type = sqlite3_column_type(select, column);
      if (cell.type == SQLITE_INTEGER) cell.integer = sqlite3_column_int64(select, column);
      if (cell.type == SQLITE_FLOAT) cell.real = sqlite3_column_double(select, column);
      if (cell.type == SQLITE_TEXT) {
        // The text is copied with its byte count, because the pointer is only valid until the next
        // step.
        cell.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select, column)));
      }
    }
  }
  // The loop ends on DONE or on an error; only an error throws here.
  check(rc, db, "select");
  sqlite3_finalize(select);
  return rows;
}

// The decision and member rows that the writer stores for the profile.
struct WrittenRows {
  Rows decisions;
  Rows members;
};

// Cached per task count: the first call writes a reference sidecar with the real writer and reads
// both tables back. Map nodes are stable, so the returned reference stays valid.
const WrittenRows& written_rows(std::uint64_t tasks) {
  static std::map<std::uint64_t, WrittenRows> written;
  if (const auto it = written.find(tasks); it != written.end()) return it->second;
  const std::string path = bench_folder().fresh("reference.db");
  quillmoth::write_event_reconciliation_tables(path, profile_of(tasks), 0);
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open reference");
  // Closes the read-only connection on return and on a throw alike.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  WrittenRows& rows = written[tasks];
  rows.decisions = read_rows(db, quillmoth::event_reconciliation_decision_table_schema());
  rows.members = read_rows(db, quillmoth::event_reconciliation_member_table_schema());
  return rows;
}

void insert_rows(sqlite3* db, const quillmoth::TableSchema& schema, const Rows& rows) {
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, quillmoth::render_insert(schema).c_str(), -1, &insert, nullptr), db, "prepare");
  for (const std::vector<Cell>& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // SQLite parameters are 1-based, so cell 0 binds to parameter 1.
      const int index = static_cast<int>(i + 1);
      const Cell& cell = row[i];
      if (cell.type == SQLITE_INTEGER) sqlite3_bind_int64(insert, index, cell.integer);
      if (cell.type == SQLITE_FLOAT) sqlite3_bind_double(insert, index, cell.real);
      if (cell.type == SQLITE_TEXT) {
        // SQLITE_STATIC binds without copying, which holds because the cells outlive the step.
        sqlite3_bind_text(insert, index, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
      }
    }
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
    // Cleared so that a NULL cell is not filled by the previous row's value: with rows (5) then
    // (NULL), the second insert would otherwise store 5 again.
    sqlite3_clear_bindings(insert);
  }
  sqlite3_finalize(insert);
}

// Milliseconds of the raw SQLite write of the same decision and member rows.
double sqlite_write_ms(const WrittenRows& rows) {
  const std::string path = bench_folder().fresh("baseline.db");
  // The clock starts before the open, so creating the file, the tables, the rows, the indexes, the
  // commit and the close are all counted.
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  const auto& decision = quillmoth::event_reconciliation_decision_table_schema();
  const auto& member = quillmoth::event_reconciliation_member_table_schema();
  // One transaction covers every statement up to the COMMIT at the end of the index SQL.
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  check(sqlite3_exec(db, (render_create_table(decision) + ";" + render_create_table(member)).c_str(), nullptr,
                     nullptr, nullptr),
        db, "create");
  insert_rows(db, decision, rows.decisions);
  insert_rows(db, member, rows.members);
  // The indexes are built after the rows, inside the same transaction.
  check(sqlite3_exec(db,
                     "CREATE INDEX m ON quillmoth_event_reconciliation_member(db_idx, event_id);"
                     "CREATE INDEX d ON quillmoth_event_reconciliation_decision(db_idx, status, rule_id);COMMIT",
                     nullptr, nullptr, nullptr),
        db, "commit");
  // Closing before the clock stops counts the close in the baseline.
  owner.reset();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_WriteEventReconciliationTables(benchmark::State& state) {
  const auto tasks = static_cast<std::uint64_t>(state.range(0));
  const NativeIr& profile = profile_of(tasks);
  const WrittenRows& rows = written_rows(tasks);
  // The file writes of both sides share the disk with whatever else runs, so
  // the baseline is measured in every iteration, just before the writer.
  double baseline_ms = 0.0;
  double total_ms = 0.0;
  // Only the writer's time reaches SetIterationTime, as UseManualTime reports it; the baseline
  // write beside it is kept out of the timing.
  for (auto _ : state) {
    baseline_ms += sqlite_write_ms(rows);
    const std::string path = bench_folder().fresh("sidecar.db");
    const auto start = std::chrono::steady_clock::now();
    quillmoth::write_event_reconciliation_tables(path, profile, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
  }
  // Both means divide by the same iteration count, five under the registration.
  const double per_iteration = total_ms / static_cast<double>(state.iterations());
  const double baseline = baseline_ms / static_cast<double>(state.iterations());
  state.counters["decisions"] = static_cast<double>(profile.event_reconciliation.decisions.size());
  state.counters["members"] = static_cast<double>(profile.event_reconciliation.members.size());
  state.counters["ms"] = per_iteration;
  state.counters["sqlite_write_ms"] = baseline;
  // For example, a writer at 900 ms against a baseline of 600 ms gives 1.5, exactly the target.
  state.counters["ratio_to_sqlite"] = per_iteration / baseline;
  state.counters["target_ratio"] = 1.5;
}

// One run of exactly five iterations at 2,000,000 tasks, timed by hand and reported in
// milliseconds.
BENCHMARK(BM_WriteEventReconciliationTables)
    ->Arg(2'000'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies the main that parses the benchmark flags and runs the registered benchmark.
BENCHMARK_MAIN();
