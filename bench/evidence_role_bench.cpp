// evidence_role_bench [--tasks N] [--db PATH] [--launches N] [--nodes K] [Google Benchmark flags]
//
// Loads a synthetic Ascend database (2,000,000 tasks unless told otherwise)
// with 4 threads, builds its flat anchors and the attributed anchor windows
// under the program's rule set (untimed), then decides every trace event's
// evidence role with those windows, as the pipeline's evidence-role stage
// does, and writes the family: write_evidence_role_tables against a raw
// prepared-INSERT loop of the same rows and columns followed by the family's
// nine indexes. A generated CUDA graph export (62,500 launches of 32 kernel
// nodes unless told otherwise) is loaded with 4 threads and written as the
// pipeline writes it up to the evidence roles (events, anchors, graph
// launches and body members, replay cost members, the earlier stages'
// indexes); each replay-annotated timeline view is then counted.
//
// Prints, from the same run: the 4-thread load time, the decision build
// time and their ratio, the peak resident memory the build adds per trace
// event (measured in a child process), the writer against its raw baseline,
// and each view count against the CUDA export's 4-thread load.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "evidence_roles/evidence_role_stage.hpp"
#include "pipeline/output_tables.hpp"
#include "replay/exact_graph_rows.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"
#include "writers/graph_replay_writers.hpp"
#include "writers/timeline_writers.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

// The per-input run's evidence-role switches over the program's policy.
quillmoth::EvidenceRoleConfig run_config() {
  // The same switches feed the decision build, both writers and the CUDA evidence-role stage, so
  // every figure is taken under one configuration.
  quillmoth::EvidenceRoleConfig config;
  config.communication_anchors = true;
  config.protected_replay_default = true;
  config.auxiliary_filter = true;
  config.policy = quillmoth::bench::program_rule_set().signal_policy;
  return config;
}

// A loaded, anchored profile and its windows, as the stage receives them.
struct StageInput {
  quillmoth::NativeIr profile;
  quillmoth::AnchorWindows windows;
};

StageInput stage_input() {
  // The profile is loaded first, then the anchor windows are filled in below.
  StageInput input{load(), {}};
  quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
  // Flat anchors must be built before the windows, because the windows take the summary's task
  // classifications by pointer; the summary is a local that lives until this function returns,
  // which covers the window build.
  const quillmoth::FlatAnchorBuildSummary summary = quillmoth::build_flat_anchors(input.profile, rules);
  input.windows = quillmoth::build_attributed_anchor_windows(input.profile, quillmoth::bench::program_rule_set(), 0,
                                                             &summary.task_classifications);
  return input;
}

void BM_AscendLoad(benchmark::State& state) {
  // Each iteration does a full load; only the task count is kept, through DoNotOptimize, so the
  // load's result cannot be discarded.
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_BuildEvidenceRoleRows(benchmark::State& state) {
  // The load, anchors and windows are built outside the loop, so the timed part is the decision
  // build alone.
  const StageInput input = stage_input();
  const quillmoth::EvidenceRoleConfig config = run_config();
  for (auto _ : state) {
    const quillmoth::EvidenceRoleRows rows =
        quillmoth::build_evidence_role_rows(input.profile, config, 0, true, &input.windows);
    benchmark::DoNotOptimize(rows.decisions.data());
  }
  // Reports the trace event count beside the time, so the time can be read per event.
  state.counters["events"] = static_cast<double>(input.profile.trace_events.size());
}

struct BuildMemory {
  // Three figures returned from the child process, in the order events, peak, retained.
  std::uint64_t events = 0;
  std::uint64_t peak_bytes = 0;      // peak during the build beyond its inputs
  std::uint64_t retained_bytes = 0;  // the bundle, once the build's working memory is released
};

BuildMemory measure_build_memory() {
  // The child computes three values in the order events, peak, retained. Its peak-resident reset
  // and read then cover only the stage input and this build, not the parent's earlier work.
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(3, [] {
    const StageInput input = stage_input();
    const quillmoth::EvidenceRoleConfig config = run_config();
    // Trimming before the baseline hands back freed heap pages first, so memory left over from
    // building the stage input is not counted as part of the build.
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::EvidenceRoleRows rows =
        quillmoth::build_evidence_role_rows(input.profile, config, 0, true, &input.windows);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    // A second trim after the peak is read releases the build's freed working memory, so after
    // minus before approximates what the returned rows keep.
    malloc_trim(0);
    const std::uint64_t after = quillmoth::bench::resident_bytes();
    benchmark::DoNotOptimize(rows.decisions.data());
    // A non-positive difference becomes 1, not 0; for example a peak of 500,000,000 over a
    // baseline of 300,000,000 gives 200,000,000, while a peak equal to the baseline gives 1.
    const auto positive = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 1; };
    return std::vector<std::uint64_t>{input.profile.trace_events.size(), positive(peak, before),
                                      positive(after, before)};
  });
  return BuildMemory{figures[0], figures[1], figures[2]};
}

// The rows the two writers store, built once.
struct WriteInput {
  quillmoth::EvidenceRoleConfig config = run_config();
  quillmoth::EvidenceRoleRows rows;
};

const WriteInput& write_input() {
  // Built on the first call, which is the first write benchmark's setup outside its loop. Both
  // writers then store the very same rows, and the untimed build runs only once per process.
  static const std::unique_ptr<WriteInput> input = [] {
    auto built = std::make_unique<WriteInput>();
    const StageInput stage = stage_input();
    built->rows = quillmoth::build_evidence_role_rows(stage.profile, built->config, 0, true, &stage.windows);
    return built;
  }();
  return *input;
}

quillmoth::bench::ScratchFolder& scratch() {
  // One scratch folder for the whole run; the family files, the CUDA export and its sidecar are
  // all made in it.
  static quillmoth::bench::ScratchFolder folder("quillmoth-evidence-role-bench");
  return folder;
}

void write_with_writer(const std::string& out, const WriteInput& input) {
  quillmoth::write_evidence_role_tables(out, input.config.policy, input.rows, false,
                                        quillmoth::discarded_diagnostics());
}

// Times `write` into a fresh file, removed again outside the clock.
void BM_WriteFamily(benchmark::State& state, void (*write)(const std::string&, const WriteInput&)) {
  const WriteInput& input = write_input();
  // Each iteration gets a new file, so neither writer ever writes into a family left by an earlier
  // run.
  for (auto _ : state) {
    // Making the path and removing the file are paused out of the clock, so only `write` is timed.
    state.PauseTiming();
    const std::string out = scratch().fresh("family.db");
    state.ResumeTiming();
    write(out, input);
    state.PauseTiming();
    std::filesystem::remove(out);
    state.ResumeTiming();
  }
}

// One table's INSERT, bound cell by cell with nothing between the column
// readers and SQLite.
template <class Row>
class RawInsert {
 public:
  RawInsert(sqlite3* db, const quillmoth::ColumnList<Row>& list)
      : list_(list), statement_(db, quillmoth::render_insert(list), "raw insert prepare failed: ") {}

  void insert(const Row& row) {
    sqlite3_stmt* stmt = statement_.handle();
    int index = 0;
    // SQLite parameters are 1-based, so the index is advanced before each bind; the first column
    // binds to 1.
    for (const quillmoth::OutputColumn<Row>& column : list_.columns) {
      const quillmoth::CellValue value = column.value_of(row);
      ++index;
      switch (value.kind) {
        case quillmoth::CellValue::Kind::null: sqlite3_bind_null(stmt, index); break;
        case quillmoth::CellValue::Kind::integer: sqlite3_bind_int64(stmt, index, value.integer); break;
        case quillmoth::CellValue::Kind::real: sqlite3_bind_double(stmt, index, value.real); break;
        case quillmoth::CellValue::Kind::text:
          // Owned text lives in the local value, which ends with this iteration, so SQLite is told
          // to copy it.
          sqlite3_bind_text(stmt, index, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
          break;
        case quillmoth::CellValue::Kind::borrowed:
          // Borrowed text points into the row's own storage, which outlives the step, so it is
          // bound without a copy.
          sqlite3_bind_text(stmt, index, value.borrowed->data(), static_cast<int>(value.borrowed->size()),
                            SQLITE_STATIC);
          break;
      }
    }
    // Any result other than SQLITE_DONE throws, and the statement is then left without its reset.
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("raw insert failed");
    sqlite3_reset(stmt);
    // Resetting alone would keep the last row's bindings; clearing them drops the uncopied
    // pointers into that row before the next row binds.
    sqlite3_clear_bindings(stmt);
  }

 private:
  const quillmoth::ColumnList<Row>& list_;
  quillmoth::SqliteStatement statement_;
};

// The same tables, rows and columns as the writer, then the nine indexes.
void write_raw_family(const std::string& out, const WriteInput& input) {
  quillmoth::SqliteConnection connection(out, quillmoth::SqliteOpenFlags{.access = quillmoth::SqliteAccess::read_write_create},
                                         "raw baseline", "open failed");
  sqlite3* db = connection.handle();
  // All tables, rows and indexes go into one transaction committed at the end, so the rows are not
  // committed one by one.
  quillmoth::exec_sqlite(db, "BEGIN IMMEDIATE", "raw baseline: ");
  // These are the seven tables the writer makes, created from the same column lists so the schemas
  // match.
  for (const quillmoth::TableSchema& schema :
       {table_schema_of(quillmoth::evidence_role_policy_columns()), table_schema_of(quillmoth::evidence_role_rule_columns()),
        table_schema_of(quillmoth::evidence_role_decision_columns()),
        table_schema_of(quillmoth::evidence_role_placement_columns()),
        table_schema_of(quillmoth::replay_unit_anchor_columns()), table_schema_of(quillmoth::protected_interval_columns()),
        table_schema_of(quillmoth::evidence_role_issue_columns())}) {
    quillmoth::exec_sqlite(db, quillmoth::render_create_table(schema), "raw baseline: ");
  }
  const quillmoth::EvidenceRoleRows& rows = input.rows;
  {
    RawInsert policy(db, quillmoth::evidence_role_policy_columns());
    // The policy is a single row, and its rule rows are derived from it.
    policy.insert(input.config.policy);
    RawInsert rule(db, quillmoth::evidence_role_rule_columns());
    for (const quillmoth::EvidenceRoleRuleRow& row : quillmoth::evidence_role_rule_rows(input.config.policy)) {
      rule.insert(row);
    }
    RawInsert decision(db, quillmoth::evidence_role_decision_columns());
    RawInsert placement(db, quillmoth::evidence_role_placement_columns());
    RawInsert issue(db, quillmoth::evidence_role_issue_columns());
    std::uint64_t issue_number = 0;
    // Each decision yields one decision row, placement_count placement rows and issue_count issue
    // rows. issue_number runs across all decisions, so decisions with 2 and 1 issues get numbers
    // 0, 1 and 2.
    for (const quillmoth::EvidenceRoleDecision& d : rows.decisions) {
      decision.insert({&rows, &d});
      for (std::uint32_t p = 0; p < d.placement_count; ++p) placement.insert({&rows, &d, p});
      for (std::uint32_t i = 0; i < d.issue_count; ++i) issue.insert({&rows, &d, i, issue_number++});
    }
    RawInsert unit_anchor(db, quillmoth::replay_unit_anchor_columns());
    for (const quillmoth::ReplayUnitAnchorRow& row : rows.replay_unit_anchors) unit_anchor.insert(row);
    RawInsert interval(db, quillmoth::protected_interval_columns());
    for (const quillmoth::SidecarProtectedIntervalRow& row : rows.protected_intervals) interval.insert(row);
  }
  // The indexes are built once the rows are in, so SQLite does not maintain them on every insert.
  quillmoth::exec_sqlite(db, std::string(quillmoth::evidence_role_index_script()), "raw baseline: ");
  quillmoth::exec_sqlite(db, "COMMIT", "raw baseline: ");
}

quillmoth::bench::CudaGraphExportShape& cuda_shape() {
  // Defaults to 62,500 launches of 32 nodes, 2,000,000 kernels in all. main overwrites it from the
  // shape arguments before anything reads it.
  static quillmoth::bench::CudaGraphExportShape shape{62500, 32};
  return shape;
}

const std::string& cuda_export() {
  // The export is written on first use, which is the first CUDA load benchmark outside its loop,
  // and every later load reuses it.
  static const std::string path = [] {
    std::string file = scratch().fresh("cuda_graphs.sqlite");
    quillmoth::bench::write_cuda_graph_export(file, cuda_shape(), true);
    return file;
  }();
  return path;
}

quillmoth::NativeIr load_cuda() {
  return quillmoth::load_cuda_nsys_profile(
      quillmoth::CudaNsysLoadOptions{cuda_export(), "cuda_nsys_sqlite", kLoadThreads, false});
}

void BM_CudaLoad(benchmark::State& state) {
  // Times the 4-thread CUDA load against which each view count is compared.
  for (auto _ : state) {
    const quillmoth::NativeIr profile = load_cuda();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

// The indexes the pipeline's earlier stages leave on the tables the timeline
// views join, named as they name them.
constexpr const char* kEarlierStageIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_quillmoth_event_identity ON quillmoth_event(event_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_anchor_device_idx ON quillmoth_anchor(db_idx, device_id, anchor_idx);
CREATE INDEX IF NOT EXISTS idx_quillmoth_anchor_key ON quillmoth_anchor(anchor_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_launch_identity ON quillmoth_graph_launch(launch_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_launch_anchor_identity
  ON quillmoth_graph_launch(anchor_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_body_member_launch_identity
  ON quillmoth_graph_body_member(launch_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_graph_body_member_member
  ON quillmoth_graph_body_member(member_id, db_idx, device_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_observed
  ON quillmoth_replay_cost_member(launch_id, db_idx, device_id, start_ns, end_ns, lane_ordinal, task_ordinal, member_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_member
  ON quillmoth_replay_cost_member(member_id, db_idx, device_id);
)sql";

// One cost member per body member, standing in for the replay cost stage.
constexpr const char* kCostMembersFromBodyMembers = R"sql(
INSERT INTO quillmoth_replay_cost_member
SELECT member_id, launch_id, 'replay-cost-unit-' || replay_unit_id, db_idx, device_id, 0, 'body', 0,
       replay_body_template_id, body_id, 0, lane_ordinal, task_ordinal, kind, event_id, kind, COALESCE(raw_task_id, -1),
       start_ns, end_ns, end_ns - start_ns, 0, end_ns - start_ns, 0, 0, 0
FROM quillmoth_graph_body_member
)sql";

// The export written as the pipeline writes it up to the evidence roles.
const std::string& cuda_sidecar() {
  // Built once, on the first view count's setup outside its loop; all three view benchmarks share
  // it.
  static const std::string path = [] {
    quillmoth::NativeIr profile = load_cuda();
    quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
    // Flat anchors come first because the timeline and anchor rows below are built from the
    // anchored profile.
    quillmoth::build_flat_anchors(profile, rules);
    std::string out = scratch().fresh("cuda_sidecar.db");
    {
      // The event rows are scoped so they are freed once both event tables are written.
      const quillmoth::TimelineEventRows timeline = quillmoth::build_timeline_event_rows(profile, 0);
      quillmoth::write_event_table(out, timeline.events);
      quillmoth::write_event_source_table(out, timeline.sources);
    }
    quillmoth::write_anchor_table(out, quillmoth::build_sidecar_anchor_rows(profile, 0));
    const quillmoth::ExactGraphRows exact = quillmoth::build_exact_graph_rows(profile, "cuda_nsys_sqlite", 0);
    quillmoth::rewrite_table_family(out, quillmoth::exact_graph_family_schemas(),
                                    [&](sqlite3* db) { quillmoth::insert_exact_graph_rows(db, exact); });
    // The cost members are copied from the body members that the exact graph family has just
    // written, and the earlier stages' indexes are added after those rows.
    quillmoth::rewrite_table_family(out, {quillmoth::replay_cost_member_table_schema()}, [](sqlite3* db) {
      quillmoth::exec_sqlite(db, kCostMembersFromBodyMembers, "cost member stand-in: ");
      quillmoth::exec_sqlite(db, kEarlierStageIndexes, "earlier stage indexes: ");
    });
    // Evidence roles are materialised last, on top of every table written above.
    quillmoth::materialize_evidence_roles(out, profile, run_config(), 0, false, false,
                                          quillmoth::discarded_diagnostics());
    return out;
  }();
  return path;
}

void BM_CountView(benchmark::State& state, const char* view) {
  // One connection serves every iteration of this view's count.
  const quillmoth::SqliteConnection db(cuda_sidecar(), quillmoth::SqliteOpenFlags{}, "CUDA sidecar", "open failed");
  std::int64_t rows = 0;
  for (auto _ : state) {
    // The last count is kept after the loop and reported as the rows counter.
    rows = quillmoth::query_augmented_count(db, std::string("SELECT COUNT(*) FROM ") + view, "count failed");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Each view is registered and reported under the name count_ followed by the view name.
constexpr const char* kCountedViews[] = {"quillmoth_v_annotated_anchor_timeline",
                                         "quillmoth_v_flattened_execution_timeline",
                                         "quillmoth_v_replay_position_realization_member"};

}  // namespace

int main(int argc, char** argv) {
  try {
    // The CUDA shape is read first, before cuda_shape() is used anywhere.
    quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, cuda_shape());
    // Defaults to 2,000,000 tasks when no count is given.
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    // The result is discarded. The call makes that work happen here, before the child measurement
    // and the timed runs.
    quillmoth::bench::program_rule_set();
    // Runs before any benchmark is registered, in its own child process.
    const BuildMemory memory = measure_build_memory();

    benchmark::RegisterBenchmark("ascend_load_threads_4", BM_AscendLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("build_evidence_role_rows", BM_BuildEvidenceRoleRows)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("write_evidence_role_tables", BM_WriteFamily, &write_with_writer)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("raw_insert_loop_with_indexes", BM_WriteFamily, &write_raw_family)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("cuda_load_threads_4", BM_CudaLoad)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    for (const char* view : kCountedViews) {
      benchmark::RegisterBenchmark((std::string("count_") + view).c_str(), BM_CountView, view)
          ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    }
    // The reporter records each benchmark's time by name, and the figures below read those times
    // back.
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_ms = reporter.milliseconds("ascend_load_threads_4");
    const double build_ms = reporter.milliseconds("build_evidence_role_rows");
    const auto events = static_cast<double>(memory.events);
    std::printf("trace_events=%llu\n", static_cast<unsigned long long>(memory.events));
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("build_evidence_role_rows_ms=%.1f ratio_to_load=%.2f (target <= 0.5)\n", build_ms, build_ms / load_ms);
    // For example, a peak of 320,000,000 bytes over 2,000,000 events prints 160.0, right at the
    // target.
    std::printf("peak_rss_bytes_per_event=%.1f (target <= 160) retained_bundle_bytes_per_event=%.1f\n",
                static_cast<double>(memory.peak_bytes) / events, static_cast<double>(memory.retained_bytes) / events);
    const double writer_ms = reporter.milliseconds("write_evidence_role_tables");
    const double raw_ms = reporter.milliseconds("raw_insert_loop_with_indexes");
    std::printf("write_evidence_role_tables_ms=%.1f raw_insert_loop_with_indexes_ms=%.1f ratio=%.2f (target <= 1.25)\n",
                writer_ms, raw_ms, writer_ms / raw_ms);
    const double cuda_load_ms = reporter.milliseconds("cuda_load_threads_4");
    std::printf("cuda_kernels=%ld cuda_load_threads_4_ms=%.1f\n", cuda_shape().launches * cuda_shape().nodes,
                cuda_load_ms);
    for (const char* view : kCountedViews) {
      // Looks up the name each view's benchmark was registered under above.
      const double count_ms = reporter.milliseconds(std::string("count_") + view);
      std::printf("count_%s_ms=%.1f ratio_to_load=%.2f (target <= 2)\n", view, count_ms, count_ms / cuda_load_ms);
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
