// Structural-symbol resolution and event reconciliation of a generated
// 2,000,000-task profile under the shipped default manifests, beside the
// floor of loading such a profile: one ordered scan of an in-memory SQLite
// TASK table of the same size, read column by column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "rules/event_reconciliation.hpp"
#include "rules/structural_symbol_resolution.hpp"
#include "support/rules_profile.hpp"

namespace {

using quillmoth::NativeIr;

// Builds the generated profile for a task count at most once per process and hands out the same
// object on every later call, so all three benchmarks and the SQLite baseline share one
// 2,000,000-task profile and its generation is never timed.
NativeIr& profile_of(std::uint64_t tasks) {
  static std::map<std::uint64_t, std::unique_ptr<NativeIr>> profiles;
  auto& slot = profiles[tasks];
  if (!slot) slot = std::make_unique<NativeIr>(quillmoth::bench::generate_rules_bench_profile(tasks));
  return *slot;
}

// Joins the compile-time data directory macro with a file name under it.
std::string shipped(const char* file) { return std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + file; }

// Loaded once on first use and kept for the process, so each benchmark iteration reuses the same
// parsed manifest.
const quillmoth::StructuralSymbolManifest& symbol_manifest() {
  static const auto manifest =
      quillmoth::load_structural_symbol_manifest(shipped("default_structural_symbol_rules.yaml"));
  return manifest;
}

const quillmoth::EventReconciliationPolicy& reconciliation_policy() {
  static const auto policy =
      quillmoth::load_event_reconciliation_manifest(shipped("default_event_reconciliation_rules.yaml"));
  return policy;
}

// SQLITE_DONE and SQLITE_ROW are accepted beside SQLITE_OK because step results pass through here
// too; anything else throws with the connection's message.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Milliseconds of one ordered scan of a TASK table holding the profile's
// tasks (what any loader must at least read), measured once per size.
double sqlite_scan_ms(std::uint64_t tasks) {
  // Cache of scan times keyed by task count, so the table is built and scanned once per size
  // however many benchmarks ask for it.
  static std::map<std::uint64_t, double> measured;
  if (const auto it = measured.find(tasks); it != measured.end()) return it->second;
  const NativeIr& profile = profile_of(tasks);
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  // The trailing BEGIN leaves a transaction open, so every insert lands in one transaction that
  // the COMMIT further down closes.
  check(sqlite3_exec(db,
                     "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, "
                     "globalTaskId INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER, taskId INTEGER);"
                     "BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO TASK VALUES (?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), db, "prepare");
  for (const quillmoth::TaskRow& task : profile.tasks) {
    // The task's trace event is indexed directly by its id value, so every task's id must lie
    // inside trace_events.
    const quillmoth::TraceEventRow& event = profile.trace_events[task.trace_event_id.value];
    const std::int64_t values[] = {event.start_ns,     event.end_ns,    event.device_id,
                                   task.connection_id, task.id.value,   task.task_type.value,
                                   task.context_id,    event.stream_id, task.task_id};
    // SQLite parameters count from 1, so value i binds to parameter i + 1.
    for (int i = 0; i < 9; ++i) sqlite3_bind_int64(insert, i + 1, values[i]);
    check(sqlite3_step(insert), db, "insert");
    // Resetting lets the one prepared statement be reused; every parameter is bound again for the
    // next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_stmt* scan = nullptr;
  // The table has no index, so this ORDER BY makes SQLite sort the whole table while stepping, and
  // that sort falls inside the timed region.
  check(sqlite3_prepare_v2(db,
                           "SELECT rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, "
                           "contextId, taskType FROM TASK ORDER BY deviceId, streamId, startNs, endNs, globalTaskId, "
                           "taskId",
                           -1, &scan, nullptr),
        db, "prepare scan");
  // The clock starts after the table is filled and the scan prepared, so only stepping and column
  // reads are measured.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t sum = 0;
  int rc = 0;
  while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
    // Summing all ten columns, rowid included, makes every value be read so the scan cannot be
    // skipped.
    for (int column = 0; column < 10; ++column) sum += sqlite3_column_int64(scan, column);
  }
  check(rc, db, "scan");
  benchmark::DoNotOptimize(sum);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(scan);
  return measured[tasks] = ms;
}

// Runs `body` once per iteration, timed by hand, and reports its time beside
// the SQLite scan of the same profile and their ratio.
template <class Body>
void run_timed(benchmark::State& state, Body body) {
  // The task count comes from the Arg registered for the benchmark.
  const auto tasks = static_cast<std::uint64_t>(state.range(0));
  NativeIr& profile = profile_of(tasks);
  // The profile and the baseline are both obtained before the loop, so neither is counted in any
  // iteration's time.
  const double baseline = sqlite_scan_ms(tasks);
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body(profile);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // With UseManualTime, this figure in seconds is the time Google Benchmark reports.
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
  }
  // Example: 3 iterations totalling 900 ms give 300 ms; against a 150 ms scan the ratio is 2.0.
  const double per_iteration = total_ms / static_cast<double>(state.iterations());
  state.counters["tasks"] = static_cast<double>(profile.tasks.size());
  state.counters["ms"] = per_iteration;
  state.counters["sqlite_scan_ms"] = baseline;
  state.counters["ratio_to_scan"] = per_iteration / baseline;
}

void BM_ResolveStructuralSymbols(benchmark::State& state) {
  // The resolver is built inside the timed body, so its construction is paid on every iteration;
  // summing symbol values keeps the results live.
  run_timed(state, [](NativeIr& profile) {
    quillmoth::StructuralSymbolResolver resolver(profile, symbol_manifest());
    std::uint64_t canonical = 0;
    for (const quillmoth::TaskRow& task : profile.tasks)
      canonical += resolver.resolve_task(task).structural_symbol.value;
    for (const quillmoth::CommunicationOpRow& op : profile.communication_ops) {
      canonical += resolver.resolve_communication_op(op).structural_symbol.value;
    }
    benchmark::DoNotOptimize(canonical);
  });
}

// The same decisions made row by row without the per-combination cache.
void BM_ResolveStructuralSymbolsPerRow(benchmark::State& state) {
  // Only tasks are resolved here, not communication operations.
  run_timed(state, [](NativeIr& profile) {
    std::uint64_t canonical = 0;
    for (const quillmoth::TaskRow& task : profile.tasks) {
      canonical += quillmoth::resolve_task_structural_symbol(profile, task, symbol_manifest()).structural_symbol.value;
    }
    benchmark::DoNotOptimize(canonical);
  });
}

// Only the decision count is kept live; the full result is built and dropped each iteration.
void BM_ReconcileEvents(benchmark::State& state) {
  run_timed(state, [](NativeIr& profile) {
    const quillmoth::EventReconciliationResult result = quillmoth::reconcile_events(profile, reconciliation_policy());
    benchmark::DoNotOptimize(result.decisions.size());
  });
}

BENCHMARK(BM_ResolveStructuralSymbols)->Arg(2'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
// Pinned to a single iteration.
BENCHMARK(BM_ResolveStructuralSymbolsPerRow)
    ->Arg(2'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcileEvents)->Arg(2'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
