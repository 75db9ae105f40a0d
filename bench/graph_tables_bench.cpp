// graph_tables_bench [--tasks N] [--launches N] [--nodes K] [Google Benchmark flags]
//
// The symbol normalisation writer on a generated profile of N tasks (default
// 2,000,000), anchored under the program's rule set, and the exact graph
// writer on the CUDA graph export of cuda_graph_bench (N launches of K-node
// graphs, default 20,000 of 32), each beside a raw prepared-INSERT loop that
// binds the same rows and columns into a fresh file, measured in the same
// iteration. Then, on a file holding that export's events, exact graph tables
// and loop tree, the read of every row of quillmoth_v_node_graph_body_member
// beside a plain join of members, launches and node-anchor rows, and the
// plan of a query of the view by node_id. Ends with the ratios and their
// targets, and the peak memory the symbol writer adds per task.
#include <malloc.h>
#include <sqlite3.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "pipeline/graph_tables.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/report_tree_tables.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "replay/exact_graph_rows.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/measurements.hpp"
#include "support/rules_profile.hpp"
#include "support/scratch_folder.hpp"
#include "writers/timeline_writers.hpp"

namespace {

using quillmoth::NativeIr;

// The writers may take at most 1.15 times the CPU of their raw insert loops, and the view at most
// three times the plain join. The symbol writer may add at most 64 bytes of peak memory per task.
// main only prints these targets as met or missed, and they never change the exit code.
constexpr double kWriterTargetRatio = 1.15;
constexpr double kViewTargetRatio = 3.0;
constexpr double kTargetBytesPerTask = 64.0;

// main replaces this from --tasks before the symbol input is first built.
std::uint64_t g_tasks = 2000000;
quillmoth::bench::CudaGraphExportShape g_shape;

// Built on first use; every database file below is requested from it through fresh().
const quillmoth::bench::ScratchFolder& folder() {
  static const quillmoth::bench::ScratchFolder f;
  return f;
}

// Wall and CPU milliseconds of this thread since construction. The ratios
// compare CPU time, which other work on a shared machine disturbs least.
class Timer {
 public:
  Timer() : wall_(std::chrono::steady_clock::now()), cpu_(thread_cpu_ms()) {}
  double wall_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count();
  }
  double cpu_ms() const { return thread_cpu_ms() - cpu_; }

 private:
  // CLOCK_THREAD_CPUTIME_ID counts only this thread, so CPU spent by other threads of the process
  // is left out. For example, 2 s plus 500,000,000 ns gives 2,500 ms.
  static double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// The median CPU milliseconds of a measured side and of its baseline over the
// iterations, each measured in every iteration, the baseline first.
struct SideBySide {
  std::vector<double> measured;
  std::vector<double> baseline;
  double measured_ms() const { return quillmoth::bench::median_of(measured); }
  double baseline_ms() const { return quillmoth::bench::median_of(baseline); }
};

// SQLITE_DONE and SQLITE_ROW count as success beside SQLITE_OK, so step results can pass through
// here; any other code throws with the connection's message.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// A raw connection and prepared statements of the baselines.
class RawDatabase {
 public:
  // Copying is deleted so each connection is closed exactly once.
  explicit RawDatabase(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db_), db_, "open");
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  sqlite3* handle() const { return db_; }
  void exec(const std::string& sql) const { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), db_, "exec"); }

 private:
  sqlite3* db_ = nullptr;
};

class RawInsert {
 public:
  // A length of -1 makes SQLite read the statement up to its terminating NUL.
  RawInsert(sqlite3* db, const std::string& sql) : db_(db) {
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr), db, "prepare");
  }
  ~RawInsert() { sqlite3_finalize(statement_); }
  RawInsert(const RawInsert&) = delete;
  RawInsert& operator=(const RawInsert&) = delete;

  // The row's texts live until step(), so none is copied.
  void text(int index, std::string_view value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  void text_or_null(int index, std::string_view value) {
    // step clears all bindings after every row, so a skipped parameter cannot keep the previous
    // row's text.
    if (value.empty()) return;  // cleared bindings are NULL
    text(index, value);
  }
  void integer(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void integer_or_null(int index, std::int64_t value) {
    // Negative values, such as an absent slot order stored as -1, stay unbound and so are written
    // as NULL.
    if (value >= 0) integer(index, value);
  }
  void real(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  // Resetting and clearing after each row readies the statement for the next row with every
  // parameter NULL. That is what makes the skipped bindings of text_or_null and integer_or_null
  // NULL, and it drops the SQLITE_STATIC pointers before their rows go away.
  void step() {
    check(sqlite3_step(statement_), db_, "insert");
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// ---- symbol normalisation ----

struct SymbolInput {
  // The rows are derived from this profile after anchoring, so both are kept together.
  NativeIr profile;
  quillmoth::SymbolNormalizationRows rows;
};

// Anchoring under the program rule set has to come before the normalisation rows are built from
// the anchored profile.
std::unique_ptr<SymbolInput> make_symbol_input() {
  auto input = std::make_unique<SymbolInput>();
  input->profile = quillmoth::bench::generate_rules_bench_profile(g_tasks);
  quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
  quillmoth::build_flat_anchors(input->profile, rules);
  input->rows = quillmoth::build_anchor_symbol_normalizations(input->profile, 0);
  return input;
}

const SymbolInput& symbol_input() {
  // Built on the first benchmark call, after main has read --tasks.
  static const std::unique_ptr<SymbolInput> input = make_symbol_input();
  return *input;
}

// The baseline writes all three tables in one transaction with one prepared statement each.
// Parameters are bound by position, so their numbers must follow the column order render_insert
// renders; a mismatch would store values in the wrong columns without any error. Each RawInsert is
// finalised at the end of its block, before COMMIT.
void raw_symbol_write(const std::string& path, const quillmoth::SymbolNormalizationRows& rows) {
  const RawDatabase db(path);
  db.exec("BEGIN IMMEDIATE");
  db.exec(render_create_table(quillmoth::symbol_normalization_policy_table_schema()) + ";" +
          render_create_table(quillmoth::symbol_normalization_rule_table_schema()) + ";" +
          render_create_table(quillmoth::anchor_symbol_normalization_table_schema()));
  {
    RawInsert insert(db.handle(), render_insert(quillmoth::symbol_normalization_policy_columns()));
    for (const auto& r : rows.policies) {
      insert.text(1, r.policy_id);
      insert.text(2, r.policy_version);
      insert.text(3, r.policy_kind);
      insert.text(4, r.source_manifest);
      insert.text(5, r.manifest_sha256);
      insert.text(6, r.description);
      insert.step();
    }
  }
  {
    RawInsert insert(db.handle(), render_insert(quillmoth::symbol_normalization_rule_columns()));
    for (const auto& r : rows.rules) {
      insert.text(1, r.policy_id);
      insert.text(2, r.policy_version);
      insert.text(3, r.rule_id);
      insert.integer(4, r.precedence);
      insert.text(5, r.provider_scope);
      insert.text(6, r.source_domain);
      insert.text(7, r.match_mode);
      insert.text(8, r.match_expression);
      insert.text(9, r.structural_symbol);
      insert.text(10, r.required_fields);
      insert.text(11, r.rule_origin);
      insert.text(12, r.rule_origin_sha256);
      insert.integer(13, r.source_line);
      insert.text(14, r.description);
      insert.step();
    }
  }
  {
    RawInsert insert(db.handle(), render_insert(quillmoth::anchor_symbol_normalization_columns()));
    // Event id, observed and structural symbol and candidate rule ids are written as NULL when
    // empty; the other texts are always bound.
    for (const quillmoth::AnchorSymbolNormalizationRow& r : rows.anchors) {
      insert.text(1, r.anchor_id);
      insert.integer(2, r.db_idx);
      insert.integer(3, r.device_id);
      insert.integer(4, r.anchor_idx);
      insert.text_or_null(5, r.event_id);
      insert.text(6, r.source_path);
      insert.text(7, r.source_table);
      insert.text(8, r.source_key);
      insert.text_or_null(9, r.observed_symbol);
      insert.text(10, r.observed_symbol_source);
      insert.text_or_null(11, r.structural_symbol);
      insert.text(12, r.policy_id);
      insert.text(13, r.policy_version);
      insert.text(14, r.rule_id);
      insert.text(15, r.outcome);
      insert.text_or_null(16, r.candidate_rule_ids);
      insert.text(17, r.reason_code);
      insert.step();
    }
  }
  db.exec("COMMIT");
}

// Times a writer and its raw baseline, each writing a fresh file.
template <class Raw, class Write>
void time_beside_raw(benchmark::State& state, const Raw& raw, const Write& write, SideBySide& figures) {
  figures = {};
  for (auto _ : state) {
    const std::string raw_path = folder().fresh("raw.db");
    Timer timer;
    raw(raw_path);
    figures.baseline.push_back(timer.cpu_ms());
    const std::string path = folder().fresh("writer.db");
    timer = Timer();
    write(path);
    figures.measured.push_back(timer.cpu_ms());
    state.SetIterationTime(timer.wall_ms() / 1000.0);
  }
  state.counters["writer_cpu_ms"] = figures.measured_ms();
  state.counters["raw_sqlite_cpu_ms"] = figures.baseline_ms();
  state.counters["ratio_to_raw"] = figures.measured_ms() / figures.baseline_ms();
}

// main reads these samples after the benchmarks to print the ratio against its target.
SideBySide g_symbol_figures;

void BM_WriteSymbolNormalizationTables(benchmark::State& state) {
  const SymbolInput& input = symbol_input();
  time_beside_raw(
      state, [&](const std::string& path) { raw_symbol_write(path, input.rows); },
      [&](const std::string& path) { quillmoth::write_symbol_normalization_tables(path, input.rows); },
      g_symbol_figures);
  state.counters["anchors"] = static_cast<double>(input.rows.anchors.size());
}

// The peak resident memory the writer adds to a process that holds the
// anchored profile and its symbol rows, per task.
double symbol_writer_peak_bytes_per_task() {
  // The measurement runs through measure_in_child, which returns two numbers: the added peak bytes
  // and the task count. malloc_trim(0) returns freed heap to the system before the resident
  // baseline is read. A peak below that baseline counts as 0. For example, 128,000,000 added bytes
  // over 2,000,000 tasks is 64 bytes per task.
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(2, [] {
    const std::unique_ptr<SymbolInput> input = make_symbol_input();
    const std::string path = folder().fresh("symbols_peak.db");
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    quillmoth::write_symbol_normalization_tables(path, input->rows);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    return std::vector<std::uint64_t>{peak > before ? peak - before : 0, input->profile.tasks.size()};
  });
  return static_cast<double>(figures[0]) / static_cast<double>(figures[1]);
}

// ---- exact graph tables ----

struct GraphInput {
  NativeIr profile;
  quillmoth::ExactGraphRows rows;
};

const GraphInput& graph_input() {
  // Built once and shared by the exact graph benchmark and the view database, so the export is
  // written and loaded only on first use.
  static const std::unique_ptr<GraphInput> input = [] {
    const std::string export_path = folder().fresh("cuda_graphs.sqlite");
    quillmoth::bench::write_cuda_graph_export(export_path, g_shape, true);
    auto made = std::make_unique<GraphInput>();
    made->profile =
        quillmoth::load_cuda_nsys_profile(quillmoth::CudaNsysLoadOptions{export_path, "cuda_nsys_sqlite", 1, false});
    quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
    quillmoth::build_flat_anchors(made->profile, rules);
    made->rows = quillmoth::build_exact_graph_rows(made->profile, "cuda_nsys_sqlite", 0);
    return made;
  }();
  return *input;
}

// The graph baseline writes launches and body members in one transaction, binding parameters by
// position as raw_symbol_write does. A launch's anchor id, slot order and correlation id may be
// NULL; so may a member's slot order, correlation id and graph node ids.
void raw_exact_graph_write(const std::string& path, const quillmoth::ExactGraphRows& rows) {
  const RawDatabase db(path);
  db.exec("BEGIN IMMEDIATE");
  db.exec(render_create_table(quillmoth::graph_launch_table_schema()) + ";" +
          render_create_table(quillmoth::graph_body_member_table_schema()));
  {
    RawInsert insert(db.handle(), render_insert(quillmoth::exact_graph_launch_columns()));
    for (const quillmoth::ExactGraphLaunchRow& r : rows.launches) {
      insert.text(1, r.launch_id);
      insert.integer(2, r.db_idx);
      insert.integer(3, r.device_id);
      insert.text(4, r.graph_provider);
      insert.text(5, r.graph_event_id);
      insert.text_or_null(6, r.anchor_id);
      insert.integer(7, r.replay_unit_id);
      insert.integer(8, r.graph_template_id);
      insert.integer(9, r.graph_launch_occurrence_id);
      insert.integer(10, r.replay_body_template_id);
      insert.integer(11, r.body_id);
      insert.integer(12, r.member_order);
      insert.integer_or_null(13, r.slot_order);
      insert.text_or_null(14, r.correlation_id);
      insert.text(15, r.match_policy);
      insert.text(16, r.association_policy);
      insert.integer(17, r.start_ns);
      insert.integer(18, r.end_ns);
      insert.real(19, r.dur_us);
      insert.text(20, r.evidence_level);
      insert.step();
    }
  }
  {
    RawInsert insert(db.handle(), render_insert(quillmoth::exact_graph_body_member_columns()));
    for (const quillmoth::ExactGraphBodyMemberRow& r : rows.body_members) {
      insert.text(1, r.member_id);
      insert.text(2, r.launch_id);
      insert.integer(3, r.db_idx);
      insert.integer(4, r.device_id);
      insert.text(5, r.graph_provider);
      insert.text(6, r.graph_event_id);
      insert.integer(7, r.replay_unit_id);
      insert.integer(8, r.graph_template_id);
      insert.integer(9, r.graph_launch_occurrence_id);
      insert.integer(10, r.body_id);
      insert.integer(11, r.replay_body_template_id);
      insert.integer(12, r.member_order);
      insert.integer_or_null(13, r.slot_order);
      insert.integer(14, r.lane_ordinal);
      insert.integer(15, r.task_ordinal);
      insert.text(16, r.kind);
      insert.text(17, r.event_id);
      insert.integer(18, r.task_id);
      insert.text(19, r.source_table);
      insert.integer(20, r.source_row_id);
      insert.integer(21, r.raw_task_id);
      insert.integer(22, r.start_ns);
      insert.integer(23, r.end_ns);
      insert.real(24, r.dur_us);
      insert.text_or_null(25, r.correlation_id);
      insert.integer_or_null(26, r.graph_node_id);
      insert.integer_or_null(27, r.original_graph_node_id);
      insert.text(28, r.match_policy);
      insert.text(29, r.association_policy);
      insert.text(30, r.evidence_level);
      insert.step();
    }
  }
  db.exec("COMMIT");
}

SideBySide g_exact_figures;

void BM_WriteExactGraphTables(benchmark::State& state) {
  const GraphInput& input = graph_input();
  time_beside_raw(
      state, [&](const std::string& path) { raw_exact_graph_write(path, input.rows); },
      [&](const std::string& path) { quillmoth::write_exact_graph_tables(path, input.rows); }, g_exact_figures);
  // Row counts are reported so the ratio can be read against the amount of data written.
  state.counters["launches"] = static_cast<double>(input.rows.launches.size());
  state.counters["members"] = static_cast<double>(input.rows.body_members.size());
}

// ---- the node view ----

// The lookup indexes the sidecar gives the tables the view reads.
constexpr const char* kViewIndexes =
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_event_identity ON quillmoth_event(event_id, db_idx, device_id);"
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_launch_anchor_identity "
    "ON quillmoth_graph_launch(anchor_id, db_idx, device_id);"
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_body_member_launch_identity "
    "ON quillmoth_graph_body_member(launch_id, db_idx, device_id);"
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_node_anchor_node ON quillmoth_viz_node_anchor(node_id);"
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_node_anchor_occurrence "
    "ON quillmoth_viz_node_anchor(node_id, db_idx, device_id, view_name, occurrence_idx);"
    "CREATE INDEX IF NOT EXISTS idx_quillmoth_node_anchor_anchor ON quillmoth_viz_node_anchor(anchor_id);"
    "ANALYZE";

// Joins launches to node-anchor rows on anchor identity and to body members on launch identity,
// the same keys kViewIndexes covers.
constexpr const char* kPlainJoin =
    "SELECT na.*, l.*, m.* FROM quillmoth_graph_launch AS l "
    "JOIN quillmoth_viz_node_anchor AS na "
    "ON na.anchor_id = l.anchor_id AND na.db_idx = l.db_idx AND na.device_id = l.device_id "
    "JOIN quillmoth_graph_body_member AS m "
    "ON m.launch_id = l.launch_id AND m.db_idx = l.db_idx AND m.device_id = l.device_id";

constexpr const char* kViewRead = "SELECT * FROM quillmoth_v_node_graph_body_member";

const std::string& view_database() {
  // The file holds the event table, the exact graph tables and the loop tree's node and
  // node-anchor tables. The indexes and ANALYZE go in last through a connection closed when the
  // lambda ends. The loop tree uses the same source kind the profile was loaded with.
  static const std::string path = [] {
    const GraphInput& input = graph_input();
    const std::string made = folder().fresh("view.db");
    quillmoth::write_event_table(made, quillmoth::build_timeline_event_rows(input.profile, 0).events);
    quillmoth::write_exact_graph_tables(made, input.rows);
    quillmoth::AnalysisOptions options;
    options.rules = quillmoth::bench::program_rule_set();
    options.source_kind = "cuda_nsys_sqlite";
    const quillmoth::LoopTreeRows tree = quillmoth::build_loop_tree_rows(input.profile, options);
    quillmoth::write_loop_viz_node_tables(made, {tree.nodes, tree.edges, tree.loops});
    quillmoth::write_viz_node_anchor_tables(made, {tree.node_anchors, tree.primary_nodes});
    const RawDatabase db(made);
    db.exec(kViewIndexes);
    return made;
  }();
  return path;
}

// Steps every row of the query and returns their number.
std::uint64_t read_all(sqlite3* db, const std::string& sql) {
  // Only the first column of each row is read.
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db, "prepare read");
  std::uint64_t rows = 0;
  int rc = 0;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    ++rows;
  }
  // The statement is finalised before the result is checked, so an error thrown there does not
  // leave it open; SQLITE_DONE passes the check.
  sqlite3_finalize(statement);
  check(rc, db, "read");
  return rows;
}

SideBySide g_view_figures;

void BM_ReadNodeGraphBodyMemberView(benchmark::State& state) {
  // One connection serves both queries; each iteration reads the join first, then the view, and
  // reports the view's wall time.
  const RawDatabase db(view_database());
  std::uint64_t view_rows = 0;
  std::uint64_t join_rows = 0;
  for (auto _ : state) {
    Timer timer;
    join_rows = read_all(db.handle(), kPlainJoin);
    g_view_figures.baseline.push_back(timer.cpu_ms());
    timer = Timer();
    view_rows = read_all(db.handle(), kViewRead);
    g_view_figures.measured.push_back(timer.cpu_ms());
    state.SetIterationTime(timer.wall_ms() / 1000.0);
  }
  // The row counts come from the last iteration and show whether the view and the join return the
  // same number of rows.
  state.counters["view_rows"] = static_cast<double>(view_rows);
  state.counters["join_rows"] = static_cast<double>(join_rows);
  state.counters["view_cpu_ms"] = g_view_figures.measured_ms();
  state.counters["plain_join_cpu_ms"] = g_view_figures.baseline_ms();
  state.counters["ratio_to_join"] = g_view_figures.measured_ms() / g_view_figures.baseline_ms();
}

// The plan of the view queried by one node, one line per step.
std::string node_query_plan() {
  const RawDatabase db(view_database());
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db.handle(), "EXPLAIN QUERY PLAN SELECT * FROM quillmoth_v_node_graph_body_member "
                                        "WHERE node_id = 'node-N001'",
                           -1, &statement, nullptr),
        db.handle(), "prepare plan");
  std::string plan;
  // Column 3 of an EXPLAIN QUERY PLAN row is its detail text; each step is indented two spaces. A
  // plan does not need the node to exist.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    plan += "  ";
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    plan += "\n";
  }
  sqlite3_finalize(statement);
  return plan;
}

// Takes "--tasks N" out of the arguments; the rest stay in order.
void take_tasks_argument(int& argc, char** argv) {
  // Kept arguments are moved down in place, so "prog --tasks 1000 --benchmark_filter=x" leaves
  // argc 2 with "prog --benchmark_filter=x". A trailing --tasks without a value is kept, so the
  // benchmark library reports it as unrecognised. A value stoull cannot read throws, and main
  // catches it.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--tasks" && i + 1 < argc) {
      g_tasks = std::stoull(argv[++i]);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

void print_ratio(const char* what, const SideBySide& figures, double target) {
  // A benchmark filtered out records no samples and prints no line.
  if (figures.measured.empty()) return;
  const double ratio = figures.measured_ms() / figures.baseline_ms();
  std::printf("%s: %.1f ms / %.1f ms CPU = %.3f (target <= %.2f: %s)\n", what, figures.measured_ms(),
              figures.baseline_ms(), ratio, target, ratio <= target ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The shape and task flags are removed before benchmark::Initialize, which rejects flags it
    // does not know.
    quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, g_shape);
    take_tasks_argument(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The peak is measured before any benchmark runs, even when the symbol benchmark is filtered
    // out.
    const double bytes_per_task = symbol_writer_peak_bytes_per_task();
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
      // Every benchmark runs a fixed 7 iterations, so each median comes from 7 samples of each
      // side.
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();
    };
    add("write_symbol_normalization_tables", BM_WriteSymbolNormalizationTables);
    add("write_exact_graph_tables", BM_WriteExactGraphTables);
    add("read_node_graph_body_member_view", BM_ReadNodeGraphBodyMemberView);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratio("write_symbol_normalization_tables / raw insert loop", g_symbol_figures, kWriterTargetRatio);
    std::printf("write_symbol_normalization_tables peak added: %.1f bytes per task (target <= %.0f: %s)\n",
                bytes_per_task, kTargetBytesPerTask, bytes_per_task <= kTargetBytesPerTask ? "met" : "missed");
    print_ratio("write_exact_graph_tables / raw insert loop", g_exact_figures, kWriterTargetRatio);
    print_ratio("quillmoth_v_node_graph_body_member / plain join", g_view_figures, kViewTargetRatio);
    // Printed after the timed runs, from a fresh connection to the same view database.
    std::printf("query by node_id:\n%s", node_query_plan().c_str());
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
