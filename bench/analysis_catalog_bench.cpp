// Source locator validation and the exact replay partition view against the
// plain scans they cannot beat.
//
//   analysis_catalog_bench [--tasks N] [--replays R] [google-benchmark flags]
//
// Generates a database of N tasks (default 2000000) whose event source,
// device work and runtime call rows each carry a locator into an embedded
// raw table, and a semantic tree of R exact replays (default 20000) of 8
// root-body anchors each, with one anchor between two replays. Reports
//   validation / one json_extract scan of the three locator tables (target <= 3),
//   reading the partition view whole / one scan of the root-body anchors
//     (target <= 2),
// and the peak memory that validation and the operator audit add per task
// (target <= 64 B).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/exact_replay_partition.hpp"
#include "catalog/operator_audit.hpp"
#include "catalog/source_locators.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "model/native_ir.hpp"
#include "pipeline/tree_node_views.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/output_columns.hpp"
#include "schema/table_schemas.hpp"
#include "support/bench_database.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::RawSourceSnapshot;
using quillmoth::SqliteConnection;

// These names are used both to register the benchmarks and to look up their times in print_ratio,
// so each pair must match.
constexpr const char* kValidation = "validate_source_locators";
constexpr const char* kLocatorScan = "scan_locator_json";
constexpr const char* kPartition = "read_exact_replay_partition";
constexpr const char* kRootAnchorScan = "scan_root_body_anchors";
// Upper bounds that print_ratio and print_memory compare the measured ratios and bytes against.
constexpr double kValidationTarget = 3.0;
constexpr double kPartitionTarget = 2.0;
constexpr double kBytesPerTaskTarget = 64.0;

std::uint64_t g_tasks = 2000000;
std::uint64_t g_replays = 20000;
// Replay k covers 8 anchors; with the separating anchor, each replay takes a stride of 9.
constexpr int kAnchorsPerReplay = 8;

// Compacts argv in place, dropping --tasks and --replays with their values, so
// ReportUnrecognizedArguments never sees them. A flag given last, with no value, is kept. A value
// that strtoull cannot parse gives 0.
void take_arguments(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--tasks") == 0) {
      g_tasks = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--replays") == 0) {
      g_replays = std::strtoull(argv[++i], nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

// Recursive CTE yielding i = 1..count, prefixed to a SELECT … FROM n. A count of 0 still yields
// the single row 1, because the base SELECT always emits it.
std::string numbers(std::uint64_t count) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ") ";
}

void exec(quillmoth::bench::Database& db, const std::string& sql) { db.exec(sql.c_str()); }

// Embedded TASK and CANN_API tables of N rows each; every task has an event
// source and a device work row on TASK and a runtime call on CANN_API.
void write_locator_database(const std::string& path) {
  // All inserts run in one transaction, so the millions of rows are written in a single commit.
  quillmoth::bench::Database db(path);
  db.exec("BEGIN");
  for (const quillmoth::TableSchema* schema : {&quillmoth::event_source_table_schema(),
                                               &quillmoth::runtime_call_table_schema(),
                                               &quillmoth::device_work_table_schema()}) {
    exec(db, quillmoth::render_create_table(*schema));
  }
  const std::string n = numbers(g_tasks);
  // TASK and CANN_API each get N rows numbered 1..N, the rows the locators point into; the
  // snapshot reports a count of N for each.
  exec(db, "CREATE TABLE \"TASK\"(task_id INTEGER)");
  exec(db, "INSERT INTO \"TASK\" " + n + "SELECT i FROM n");
  exec(db, "CREATE TABLE \"CANN_API\"(api_id INTEGER)");
  exec(db, "INSERT INTO \"CANN_API\" " + n + "SELECT i FROM n");
  // Every locator carries the same source_path as the snapshot's tables and its own row number as
  // source_ref_id.
  const std::string json = "json_object('source_path', '/bench/profile.db', 'source_ref_id', i)";
  // Each event source row names TASK row i through source_key, the text of i.
  exec(db, "INSERT INTO quillmoth_event_source " + n +
               "SELECT 'event-' || i, 0, 0, 0, 'TASK', CAST(i AS TEXT), 'device', " + json + " FROM n");
  exec(db, "INSERT INTO quillmoth_device_work(device_work_id, db_idx, provider, device_id, work_kind, source_table, "
           "source_key, start_ns, end_ns, dur_us, raw_json) " + n +
               "SELECT 'work-' || i, 0, 'ascend', 0, 'kernel', 'TASK', CAST(i AS TEXT), i, i + 1, 0.001, " + json +
               " FROM n");
  exec(db, "INSERT INTO quillmoth_runtime_call(runtime_call_id, db_idx, provider, clock_domain, source_table, "
           "source_key, start_ns, end_ns, dur_us, match_policy, raw_json) " + n +
               "SELECT 'call-' || i, 0, 'ascend', 'host', 'CANN_API', CAST(i AS TEXT), i, i + 1, 0.001, 'direct', " +
               json + " FROM n");
  db.exec("COMMIT");
}

// Two embedded tables, CANN_API and TASK, each with g_tasks rows and the path that the locators'
// JSON carries.
RawSourceSnapshot locator_snapshot() {
  RawSourceSnapshot snapshot;
  const auto rows = static_cast<std::int64_t>(g_tasks);
  snapshot.tables = {{"raw-source-000", "/bench/profile.db", "CANN_API", "CANN_API", "rowid", rows},
                     {"raw-source-000", "/bench/profile.db", "TASK", "TASK", "rowid", rows}};
  return snapshot;
}

// One semantic tree on device 0 whose root body holds R replays of 8
// anchors each, an anchor between two consecutive replays and one at each end.
void write_partition_database(const std::string& path) {
  quillmoth::bench::Database db(path);
  db.exec("BEGIN");
  for (const quillmoth::TableSchema* schema :
       {&quillmoth::anchor_table_schema(), &quillmoth::semantic_tree_table_schema(),
        &quillmoth::viz_node_table_schema(), &quillmoth::viz_node_anchor_table_schema()}) {
    exec(db, quillmoth::render_create_table(*schema));
  }
  exec(db, quillmoth::render_create_table(quillmoth::table_schema_of(quillmoth::protected_interval_columns())));
  quillmoth::create_tree_node_anchor_view(db.handle());
  // With R = 2, 19 anchors are indexed 0..18. Replay 1 covers 1..8 and replay 2 covers 10..17,
  // which leaves 0, 9 and 18 outside every replay.
  const std::uint64_t stride = kAnchorsPerReplay + 1;
  const std::uint64_t anchors = g_replays * stride + 1;
  const std::string n = numbers(anchors);
  exec(db, "INSERT INTO quillmoth_semantic_tree(tree_id, db_idx, device_id, view_name, tree_kind, root_node_id) "
           "VALUES('native-report-tree', 0, 0, 'main', 'semantic', 'node-root')");
  exec(db, "INSERT INTO quillmoth_viz_node(node_id, db_idx, device_id, view_name, local_node_id) "
           "VALUES('node-root', 0, 0, 'main', 'root')");
  // Anchor id, anchor_idx, event id and step_idx all equal i - 1, so anchor-j sits at position j.
  exec(db, "INSERT INTO quillmoth_anchor(anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx) " + n +
               "SELECT 'anchor-' || (i - 1), 0, 0, i - 1, 'event-' || (i - 1), i - 1 FROM n");
  // Every anchor is attached to node-root with the 'body' coverage kind, the value that
  // kRootAnchorScanSql filters on.
  exec(db, "INSERT INTO quillmoth_viz_node_anchor " + n +
               "SELECT 'node-root', 'anchor-' || (i - 1), 0, 0, 'main', 0, i - 1, 'body', NULL, 1.0, 0.5, 0.25, 1.75, "
               "0.0, 0.0, 0.125 FROM n");
  // Replay k covers anchors k*stride+1 .. k*stride+8.
  exec(db, "INSERT INTO quillmoth_protected_interval " + numbers(g_replays) +
               "SELECT 'protected-interval-' || i, 0, 0, 'graph_replay_unit', 'exact', 'anchor-' || ((i - 1) * " +
               std::to_string(stride) + " + 1), 'anchor-' || ((i - 1) * " + std::to_string(stride) + " + " +
               std::to_string(kAnchorsPerReplay) + "), 'replay-unit-' || i, 0, 0, 0, 'supported', 'exact' FROM n");
  // The lookup indexes a published database has on these tables.
  exec(db, "CREATE INDEX idx_quillmoth_anchor_device_idx ON quillmoth_anchor(db_idx, device_id, anchor_idx)");
  exec(db, "CREATE INDEX idx_quillmoth_anchor_key ON quillmoth_anchor(anchor_id, db_idx, device_id)");
  exec(db, "CREATE INDEX idx_quillmoth_node_anchor_node ON quillmoth_viz_node_anchor(node_id)");
  exec(db, "CREATE INDEX idx_quillmoth_viz_node_id ON quillmoth_viz_node(node_id)");
  exec(db, "CREATE INDEX idx_quillmoth_node_anchor_occurrence ON quillmoth_viz_node_anchor(node_id, db_idx, "
           "device_id, view_name, occurrence_idx)");
  exec(db, "CREATE INDEX idx_quillmoth_node_anchor_anchor ON quillmoth_viz_node_anchor(anchor_id)");
  // Collects planner statistics for the new indexes before the commit.
  db.exec("ANALYZE");
  db.exec("COMMIT");
  // After the commit, the partition views are created on a fresh augmented connection over the
  // finished tables.
  const SqliteConnection connection = quillmoth::open_augmented_db(path);
  quillmoth::create_exact_replay_partition_views(connection);
}

// Writes both databases in its constructor. folder_ is declared first, so it exists before the
// body calls fresh.
class Inputs {
 public:
  Inputs() {
    locators_ = folder_.fresh("locators.db");
    partition_ = folder_.fresh("partition.db");
    write_locator_database(locators_);
    write_partition_database(partition_);
  }
  const std::string& locators() const { return locators_; }
  const std::string& partition() const { return partition_; }

 private:
  quillmoth::bench::ScratchFolder folder_{"quillmoth-catalog-bench"};
  std::string locators_;
  std::string partition_;
};

// Function-local static: both files are built on the first call, which main makes before any
// benchmark runs.
const Inputs& inputs() {
  static const Inputs i;
  return i;
}

std::int64_t count_rows(const SqliteConnection& db, const std::string& sql) {
  return quillmoth::query_augmented_count(db, sql, "benchmark query");
}

// Extracts source_path from every row of the three locator tables, 3·N JSON parses, and counts the
// rows where it is present.
constexpr const char* kLocatorScanSql =
    "SELECT COUNT(*) FROM (SELECT json_extract(raw_json, '$.source_path') AS p FROM quillmoth_event_source "
    "UNION ALL SELECT json_extract(raw_json, '$.source_path') FROM quillmoth_runtime_call "
    "UNION ALL SELECT json_extract(raw_json, '$.source_path') FROM quillmoth_device_work) WHERE p IS NOT NULL";

// Joins the semantic tree's root node to its 'body' anchors and reads their values, R·9+1 rows at
// the default sizes.
constexpr const char* kRootAnchorScanSql =
    "SELECT COUNT(*) FROM (SELECT t.tree_id, a.anchor_idx, na.compute_us, na.comm_us, na.idle_us, na.total_us, "
    "na.aux_us FROM quillmoth_semantic_tree t JOIN quillmoth_tree_node_anchor na ON na.node_id = t.root_node_id "
    "AND na.db_idx = t.db_idx AND na.device_id = t.device_id AND na.coverage_kind = 'body' JOIN quillmoth_anchor a "
    "ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id "
    "WHERE t.tree_kind = 'semantic')";

// The connection and snapshot are made once, outside the loop; only validation is timed.
void validate(benchmark::State& state) {
  const SqliteConnection db = quillmoth::open_augmented_db(inputs().locators());
  const RawSourceSnapshot snapshot = locator_snapshot();
  for (auto _ : state) quillmoth::validate_source_locators(db, snapshot);
}

void scan_locators(benchmark::State& state) {
  const SqliteConnection db = quillmoth::open_augmented_db(inputs().locators());
  for (auto _ : state) benchmark::DoNotOptimize(count_rows(db, kLocatorScanSql));
}

void read_partition(benchmark::State& state) {
  const SqliteConnection db = quillmoth::open_augmented_db(inputs().partition());
  std::int64_t rows = 0;
  for (auto _ : state) {
    // The view is wrapped in COUNT so that every row is produced; the last count is reported as
    // segments.
    rows = count_rows(db, "SELECT COUNT(*) FROM (SELECT * FROM quillmoth_v_exact_replay_partition)");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["segments"] = static_cast<double>(rows);
}

void scan_root_anchors(benchmark::State& state) {
  const SqliteConnection db = quillmoth::open_augmented_db(inputs().partition());
  for (auto _ : state) benchmark::DoNotOptimize(count_rows(db, kRootAnchorScanSql));
}

// A profile of N tasks, each on its own event with an anchor, every other
// one a graph body member, over 64 operator names.
quillmoth::NativeIr audit_profile() {
  quillmoth::NativeIr profile;
  std::vector<quillmoth::SymbolId> names;
  for (int i = 0; i < 64; ++i) names.push_back(profile.symbols.intern("op_" + std::to_string(i)));
  const quillmoth::SymbolId type = profile.symbols.intern(std::string_view("AI_CORE"));
  for (std::uint64_t i = 0; i < g_tasks; ++i) {
    const auto start = static_cast<std::int64_t>(i * 10);
    const quillmoth::TraceEventId event = profile.trace_events.append({.start_ns = start, .end_ns = start + 7});
    const quillmoth::TaskId task =
        profile.tasks.append({.trace_event_id = event, .task_type = type, .op_type = names[i % names.size()]});
    profile.anchors.append(quillmoth::AnchorRow{.trace_event_id = event});
    if (i % 2 == 0) profile.graph_launch_body_members.append({.task_id = task});
  }
  return profile;
}

// Peak memory that `work` adds above what the process holds before it.
template <class Prepare, class Work>
std::uint64_t added_peak(const Prepare& prepare, const Work& work) {
  // Measured in a child process. prepare runs before the baseline is read, so its own memory is
  // not counted; the result is peak minus before, or 0.
  return quillmoth::bench::measure_in_child(1, [&] {
    auto state = prepare();
    quillmoth::bench::reset_peak_resident();
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    work(state);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    return std::vector<std::uint64_t>{peak > before ? peak - before : 0};
  })[0];
}

void print_memory() {
  // The connection is returned through unique_ptr so that prepare's result can be held as a value
  // and passed by reference to the work.
  const auto open = [] {
    return std::make_unique<SqliteConnection>(quillmoth::open_augmented_db(inputs().locators()));
  };
  const std::uint64_t validation = added_peak(open, [](const std::unique_ptr<SqliteConnection>& db) {
    quillmoth::validate_source_locators(*db, locator_snapshot());
  });
  const std::uint64_t scan = added_peak(open, [](const std::unique_ptr<SqliteConnection>& db) {
    benchmark::DoNotOptimize(count_rows(*db, kLocatorScanSql));
  });
  const std::uint64_t audit = added_peak(audit_profile, [](const quillmoth::NativeIr& profile) {
    benchmark::DoNotOptimize(quillmoth::build_operator_audit(profile).size());
  });
  // The scan's own peak is subtracted from validation's, leaving the locator checks' share, and
  // the audit's is added. For example, validation 100 MiB, scan 40 MiB and audit 30 MiB over
  // 2,000,000 tasks give 94,371,840 B / 2e6 ≈ 47.2 B.
  const double per_task =
      (static_cast<double>(validation > scan ? validation - scan : 0) + static_cast<double>(audit)) /
      static_cast<double>(g_tasks);
  std::printf("added peak: validation %.1f MiB (scan %.1f MiB), audit %.1f MiB = %.1f B per task "
              "(target <= %.0f: %s)\n",
              validation / 1048576.0, scan / 1048576.0, audit / 1048576.0, per_task, kBytesPerTaskTarget,
              per_task <= kBytesPerTaskTarget ? "met" : "missed");
}

void print_ratio(const quillmoth::bench::RunTimeReporter& reporter, const char* measured, const char* baseline,
                 double target) {
  const double a = reporter.milliseconds(measured);
  const double b = reporter.milliseconds(baseline);
  // A measure that is missing or timed at zero prints no ratio, which also avoids dividing by
  // zero.
  if (a <= 0 || b <= 0) return;
  std::printf("%s / %s = %.3f ms / %.3f ms = %.2f (target <= %.2f: %s)\n", measured, baseline, a, b, a / b, target,
              a / b <= target ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before Initialize so that the two custom flags are gone when Google Benchmark parses
  // argv.
  take_arguments(argc, argv);
  // Each baseline runs first, so that it pays for reading the file cold.
  benchmark::RegisterBenchmark(kLocatorScan, scan_locators)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kValidation, validate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kRootAnchorScan, scan_root_anchors)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kPartition, read_partition)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // Returns true when any flag is left unparsed; the program then stops before generating the
  // inputs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  inputs();  // generated before the clock runs
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, kValidation, kLocatorScan, kValidationTarget);
  print_ratio(reporter, kPartition, kRootAnchorScan, kPartitionTarget);
  // Runs after the timed benchmarks, each memory measure in its own child process.
  print_memory();
  benchmark::Shutdown();
  return 0;
}
