// runtime_device_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), loaded
// with 4 threads and anchored under the program's rule set, times
// build_runtime_device_rows against the 4-thread load, and the sidecar writes
// of its rows (the runtime-device family, then the structural order of the
// tokens in device order) against a raw SQLite loop that
// inserts the same rows and columns through hand-bound prepared INSERTs in
// one transaction on a fresh file. Both writes read the same row lists, so
// the ratio shows what the materialiser adds to SQLite itself; the two are
// timed by turns, three rounds, and compared by their medians. Prints each
// figure as a ratio beside its target, and the memory the bundle holds at
// its peak per task, measured in a child process.
#include <malloc.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "anchors/row_text_ids.hpp"
#include "model/timing.hpp"
#include "relations/runtime_device_rows.hpp"
#include "schema/table_schema.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/bench_database.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/structural_order_writer.hpp"

namespace {

// Thread count for every load; the benchmark name ascend_load_threads_4 repeats it.
constexpr std::uint64_t kLoadThreads = 4;

// Set by main from the bench database before any load; load reads it, so nothing may load before
// main fills it.
std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

// Anchors the freshly loaded profile in place under the program's rule set;
// build_runtime_device_rows is always given such an anchored profile here.
quillmoth::NativeIr anchored() {
  quillmoth::NativeIr profile = load();
  quillmoth::RulePolicySet rules = quillmoth::bench::program_rule_set();
  quillmoth::build_flat_anchors(profile, rules);
  return profile;
}

// Filled by main after the peak measurement and before the benchmarks run; the benchmark functions
// and time_writes dereference them without checking.
std::unique_ptr<quillmoth::NativeIr> g_profile;
std::unique_ptr<quillmoth::RuntimeDeviceRows> g_rows;
std::unique_ptr<quillmoth::bench::ScratchFolder> g_scratch;

// The raw baseline: one prepared INSERT per table, bound by hand.
class RawInsert {
 public:
  RawInsert(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) fail();
  }
  ~RawInsert() { sqlite3_finalize(statement_); }
  // Copy is deleted so two objects never finalize the same statement; raw_insert still returns one
  // by value through guaranteed copy elision.
  RawInsert(const RawInsert&) = delete;
  RawInsert& operator=(const RawInsert&) = delete;

  // SQLITE_STATIC makes SQLite keep the pointer rather than copy, so the string must stay alive
  // until step; callers bind row fields, locals declared before the step, or statics.
  RawInsert& text(const std::string& value) {
    check(sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
    return *this;
  }
  // An empty string is stored as NULL.
  RawInsert& text_or_null(const std::string& value) { return value.empty() ? null() : text(value); }
  RawInsert& integer(std::int64_t value) {
    check(sqlite3_bind_int64(statement_, ++index_, value));
    return *this;
  }
  // Negative values become NULL: -1 binds NULL, 0 binds 0.
  RawInsert& integer_or_null(std::int64_t value) { return value < 0 ? null() : integer(value); }
  // Decimal text is stored as an integer: "1500" binds 1500, an empty string binds NULL.
  RawInsert& number_text_or_null(const std::string& value) {
    return value.empty() ? null() : integer(std::strtoll(value.c_str(), nullptr, 10));
  }
  RawInsert& real(double value) {
    check(sqlite3_bind_double(statement_, ++index_, value));
    return *this;
  }
  RawInsert& null() {
    check(sqlite3_bind_null(statement_, ++index_));
    return *this;
  }
  // Each chain must bind exactly the table's column count before step; a bind past the last
  // parameter fails and throws. Clearing bindings and zeroing the index makes the next row start
  // at parameter 1.
  void step() {
    if (sqlite3_step(statement_) != SQLITE_DONE) fail();
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    index_ = 0;
  }

 private:
  void check(int result) {
    if (result != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw std::runtime_error(std::string("raw baseline: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
};

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("raw baseline: ") + sqlite3_errmsg(db));
  }
}

// Example: table t with 3 columns gives "INSERT INTO t VALUES (?, ?, ?)".
std::string insert_text(const std::string& table, std::size_t columns) {
  std::string sql = "INSERT INTO " + table + " VALUES (";
  for (std::size_t i = 0; i < columns; ++i) sql += i == 0 ? "?" : ", ?";
  return sql + ")";
}

// Creates the table from the column list's own schema, then prepares one placeholder per column,
// so callers must bind in the list's column order.
template <class Row>
RawInsert raw_insert(sqlite3* db, const quillmoth::ColumnList<Row>& list) {
  exec(db, quillmoth::render_create_table(quillmoth::table_schema_of(list)));
  return RawInsert(db, insert_text(list.table, list.columns.size()));
}

// The structural order rows as the writer makes them, in device order.
void insert_raw_structural_order(sqlite3* db, const quillmoth::NativeIr& profile) {
  RawInsert order = raw_insert(db, quillmoth::structural_order_columns());
  // Both unique indexes exist before any row goes in, so every insert also updates them, and a
  // repeated position or anchor id fails the step and throws.
  exec(db, "CREATE UNIQUE INDEX idx_structural_order_position ON quillmoth_structural_order(structural_idx)");
  exec(db, "CREATE UNIQUE INDEX idx_structural_order_anchor ON quillmoth_structural_order(anchor_id)");
  for (const quillmoth::TokenRow& token : profile.tokens) {
    const std::string anchor_id = quillmoth::format_anchor_id(token.anchor_id);
    // The 0-based sequence index becomes a 1-based position: index 0 is stored as 1.
    order.integer(token.sequence_index + 1).text(anchor_id);
    // Tokens with no host runtime call are stored as device rows with NULL source path, source
    // table, source row id and start.
    if (!token.host_runtime_call_id.valid()) {
      static const std::string device = "device";
      order.text(device).null().null().null().null().step();
      continue;
    }
    static const std::string host_launch = "host_launch_single_thread";
    // A host-launched token takes its source fields from the runtime call's source reference and
    // its start time from the call.
    const quillmoth::RuntimeCallRow& call = profile.runtime_calls.at(token.host_runtime_call_id);
    const quillmoth::SourceRefRow& source = profile.source_refs.at(call.source_ref_id);
    order.text(host_launch).text(source.source_path).text(source.source_table).integer(call.source_row_id);
    order.integer(call.start_ns).step();
  }
}

void write_raw_rows(const std::string& path, const quillmoth::RuntimeDeviceRows& rows,
                    const quillmoth::NativeIr& profile) {
  sqlite3* db = nullptr;
  // On a failed open the handle is still closed here, since the cleanup owner below is created
  // only after a successful open.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("raw baseline: cannot open " + path);
  }
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, &sqlite3_close);
  // All tables, structural order included, go in one immediate transaction that takes the write
  // lock at once.
  exec(db, "BEGIN IMMEDIATE");
  {
    RawInsert calls = raw_insert(db, quillmoth::runtime_call_columns());
    // Each chain below binds fields in its column list's order and ends with step.
    for (const quillmoth::SidecarRuntimeCallRow& r : rows.runtime_calls) {
      calls.text(r.runtime_call_id).integer(r.db_idx).text(r.provider).text(r.clock_domain).text(r.source_table);
      calls.text(r.source_key).integer(r.start_ns).integer(r.end_ns).real(r.dur_us).text_or_null(r.api_name);
      calls.text_or_null(r.api_type).text_or_null(r.process_id).text_or_null(r.thread_id);
      calls.text_or_null(r.global_tid).text_or_null(r.context_id).text_or_null(r.device_id);
      calls.text_or_null(r.correlation_id).text(r.match_policy).text_or_null(r.raw_json).step();
    }
    RawInsert work = raw_insert(db, quillmoth::device_work_columns());
    for (const quillmoth::DeviceWorkRow& r : rows.device_work) {
      work.text(r.device_work_id).integer(r.db_idx).text(r.provider).integer(r.device_id).text(r.work_kind);
      work.text_or_null(r.event_id).text_or_null(r.task_id).integer_or_null(r.graph_launch_occurrence_id);
      work.text(r.source_table).text(r.source_key).integer(r.start_ns).integer(r.end_ns).real(r.dur_us);
      work.text_or_null(r.symbol).text_or_null(r.raw_json).step();
    }
    RawInsert relations = raw_insert(db, quillmoth::runtime_device_relation_columns());
    for (const quillmoth::RuntimeDeviceRelationRow& r : rows.relations) {
      relations.text(r.relation_id).integer(r.db_idx).text_or_null(r.runtime_call_id).text_or_null(r.device_work_id);
      relations.text(r.relation_kind).text(r.match_policy).text(r.evidence_level).text(r.support_state);
      relations.text(r.cardinality).integer(r.runtime_candidate_count).integer(r.device_candidate_count);
      relations.text_or_null(r.correlation_id).text_or_null(r.raw_json).step();
    }
    RawInsert anchors = raw_insert(db, quillmoth::anchor_runtime_relation_columns());
    for (const quillmoth::AnchorRuntimeRelationRow& r : rows.anchor_runtime_relations) {
      anchors.text(r.anchor_id).text(r.relation_id).text_or_null(r.runtime_call_id).text(r.device_work_id);
      anchors.text(r.endpoint_kind).step();
    }
    RawInsert intervals = raw_insert(db, quillmoth::anchor_host_interval_columns());
    for (const quillmoth::AnchorHostIntervalRow& r : rows.anchor_host_intervals) {
      intervals.text(r.interval_id).integer(r.db_idx).integer(r.device_id).text(r.left_anchor_id);
      intervals.text(r.right_anchor_id).text_or_null(r.left_runtime_call_id).text_or_null(r.right_runtime_call_id);
      intervals.integer(r.left_endpoint_count).integer(r.right_endpoint_count).text_or_null(r.provider);
      // Host start and end are held as text in the row but stored as integers.
      intervals.text_or_null(r.clock_domain).number_text_or_null(r.host_start_ns).number_text_or_null(r.host_end_ns);
      intervals.text(r.scope_policy).text_or_null(r.process_id).text_or_null(r.thread_id).text(r.support_state);
      intervals.step();
    }
    insert_raw_structural_order(db, profile);
  }
  exec(db, "COMMIT");
}

// Reads every row of the bundle once, as a writer binding it would.
std::size_t read_every_row(const quillmoth::RuntimeDeviceRows& rows) {
  // Counts only the inline size of each row, not memory the row points to.
  std::size_t bytes = 0;
  const auto read = [&bytes](const auto& list) {
    for (const auto& row : list) {
      benchmark::DoNotOptimize(row);
      bytes += sizeof row;
    }
  };
  read(rows.runtime_calls);
  read(rows.device_work);
  read(rows.relations);
  read(rows.anchor_runtime_relations);
  read(rows.anchor_host_intervals);
  return bytes;
}

// Each iteration loads the database from scratch; main registers it with one iteration.
void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_BuildRuntimeDeviceRows(benchmark::State& state) {
  for (auto _ : state) {
    // The bundle is destroyed at the end of the iteration, so its release is timed too.
    const quillmoth::RuntimeDeviceRows rows = quillmoth::build_runtime_device_rows(*g_profile, 0);
    benchmark::DoNotOptimize(rows.relations.size());
  }
}

void BM_BuildAndReadRuntimeDeviceRows(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::RuntimeDeviceRows rows = quillmoth::build_runtime_device_rows(*g_profile, 0);
    // Adds one pass over every row to show what reading the bundle costs beside building it.
    benchmark::DoNotOptimize(read_every_row(rows));
  }
}

// The family tables and then the structural order are written to the same file.
void write_family(const std::string& path) {
  quillmoth::write_runtime_device_tables(path, *g_rows);
  quillmoth::write_structural_order(path, *g_profile, false);
}

struct WriteTimes {
  double family_ms = 0.0;
  double raw_ms = 0.0;
};

// Takes a copy and returns the upper middle after sorting: [5, 3, 4] gives 4; the list must not be
// empty.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The two writes timed by turns, each on a fresh file, so that the load of a
// shared machine falls on both alike; the median of each.
WriteTimes time_writes(int rounds) {
  // Each round writes the raw baseline first, then the family, each to a fresh file.
  std::vector<double> family;
  std::vector<double> raw;
  for (int round = 0; round < rounds; ++round) {
    const std::string raw_path = g_scratch->fresh("raw.db");
    const quillmoth::Stopwatch raw_watch;
    write_raw_rows(raw_path, *g_rows, *g_profile);
    raw.push_back(raw_watch.elapsed_ms());
    const std::string family_path = g_scratch->fresh("family.db");
    const quillmoth::Stopwatch family_watch;
    write_family(family_path);
    family.push_back(family_watch.elapsed_ms());
  }
  return {median_of(family), median_of(raw)};
}

// Peak memory of the bundle while it is built and then held, beyond the
// anchored profile.
std::uint64_t measure_bundle_peak() {
  // The profile is anchored before the baseline is read, and malloc_trim returns freed heap first,
  // so only the build and the held bundle count; a peak not above the baseline gives 0.
  return quillmoth::bench::measure_in_child(1, [] {
    const quillmoth::NativeIr profile = anchored();
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::RuntimeDeviceRows rows = quillmoth::build_runtime_device_rows(profile, 0);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    benchmark::DoNotOptimize(rows.relations.size());
    return std::vector<std::uint64_t>{peak > before ? peak - before : 0};
  })[0];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Defaults to 2,000,000 tasks; the database path and task count come from it.
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    quillmoth::bench::program_rule_set();
    // Measured before the globals are built, so the child process is started without the held
    // profile and rows.
    const std::uint64_t bundle_peak = measure_bundle_peak();
    g_profile = std::make_unique<quillmoth::NativeIr>(anchored());
    g_rows = std::make_unique<quillmoth::RuntimeDeviceRows>(quillmoth::build_runtime_device_rows(*g_profile, 0));
    g_scratch = std::make_unique<quillmoth::bench::ScratchFolder>("quillmoth-runtime-device-bench");

    // Every benchmark runs once in wall-clock time; the reporter keeps each time by its registered
    // name.
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    };
    add("ascend_load_threads_4", BM_AscendLoad);
    add("build_runtime_device_rows", BM_BuildRuntimeDeviceRows);
    add("build_and_read_runtime_device_rows", BM_BuildAndReadRuntimeDeviceRows);
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ms = [&reporter](const char* name) { return reporter.milliseconds(name); };
    const double load_ms = ms("ascend_load_threads_4");
    constexpr int kWriteRounds = 3;
    // The write rounds run after the benchmarks, against the rows built once in main.
    const WriteTimes writes = time_writes(kWriteRounds);
    const quillmoth::RuntimeDeviceRows& rows = *g_rows;
    std::printf(
        "tasks=%llu runtime_calls=%zu device_work=%zu relations=%zu anchor_relations=%zu intervals=%zu tokens=%zu\n",
        static_cast<unsigned long long>(database.tasks()), rows.runtime_calls.size(), rows.device_work.size(),
        rows.relations.size(), rows.anchor_runtime_relations.size(), rows.anchor_host_intervals.size(),
        g_profile->tokens.size());
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    // Example: a 900 ms build over a 2,000 ms load gives 0.450, within the 0.5 target.
    std::printf("build_runtime_device_rows_ms=%.1f ratio_to_load=%.3f (target <= 0.5; with every row read once: %.3f)\n",
                ms("build_runtime_device_rows"), ms("build_runtime_device_rows") / load_ms,
                ms("build_and_read_runtime_device_rows") / load_ms);
    std::printf(
        "write_family_and_structural_order_ms=%.1f raw_sqlite_loop_ms=%.1f ratio_to_raw=%.3f (target <= 1.25; "
        "medians of %d rounds by turns)\n",
        writes.family_ms, writes.raw_ms, writes.family_ms / writes.raw_ms, kWriteRounds);
    // Example: a 240,000,000-byte peak over 2,000,000 tasks gives 120.0 bytes per task.
    std::printf("bundle_peak_bytes_per_task=%.1f (target <= 150)\n",
                static_cast<double>(bundle_peak) / static_cast<double>(database.tasks()));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
