// catalog_example_bench [--tasks N] [--db PATH] [--cap-seconds S] [google-benchmark flags]
//
// Runs the program on a synthetic Ascend database of N tasks (default
// 200000; --db names an existing profile instead), then every example query
// of the published catalog, the surfaces' and the recipes', stepped to its
// last row twice: with every parameter NULL (a nullable recipe parameter
// then selects the whole population), and with each parameter bound to the
// first value of the column the catalog selects it from (listed with
// " [real]"). The baseline is one
// scan of every column of the published runtime-call table, the table the
// host-activity queries join. Prints the slowest queries, and the slowest
// one's seconds of both runs beside the 5 s target and as a ratio to the
// baseline. A query
// still running after S seconds (default 60) is interrupted and listed as
// taking more than that.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/sqlite_reader.hpp"
#include "model/timing.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/program_child.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::SqliteConnection;
using quillmoth::SqliteStatement;

constexpr const char* kBaseline = "scan_runtime_call_table";
constexpr double kTargetSeconds = 5.0;
constexpr const char* kError = "catalog example bench: ";

std::uint64_t g_tasks = 200000;
std::string g_profile;
double g_cap_seconds = 60;
std::vector<std::string> g_interrupted;

void take_arguments(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--tasks") == 0) {
      g_tasks = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--db") == 0) {
      g_profile = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--cap-seconds") == 0) {
      g_cap_seconds = std::strtod(argv[++i], nullptr);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

// A value the database holds, bound to a named parameter.
struct Binding {
  int index = 0;
  std::shared_ptr<sqlite3_value> value;
};

struct Example {
  std::string name;   // the surface's or recipe's name in the catalog
  std::string label;  // the benchmark's name: unique, " [real]" for bound values
  std::string sql;
  std::vector<Binding> bindings;  // empty: every parameter stays NULL
};

// The first non-NULL value of the column the catalog selects each named
// parameter of the example `name` from (its own recipe's parameter row, else
// the first recipe's parameter of that name, for a surface's example).
std::vector<Binding> real_bindings(const SqliteConnection& db, const std::string& name, const std::string& sql) {
  const SqliteStatement example(db.handle(), sql, kError);
  const SqliteStatement source(db.handle(),
                               "SELECT selection_relation, selection_column FROM quillmoth_projection_parameter "
                               "WHERE parameter_name = ?2 ORDER BY projection_name <> ?1, projection_name, "
                               "parameter_order LIMIT 1",
                               kError);
  std::vector<Binding> bindings;
  for (int index = 1; index <= sqlite3_bind_parameter_count(example.handle()); ++index) {
    sqlite3_reset(source.handle());
    source.bind_text(1, name, kError);
    source.bind_text(2, sqlite3_bind_parameter_name(example.handle(), index) + 1, kError);
    if (!source.step_row(kError)) continue;
    const std::string column =
        quillmoth::quote_sql_identifier(reinterpret_cast<const char*>(sqlite3_column_text(source.handle(), 1)));
    const std::string relation =
        quillmoth::quote_sql_identifier(reinterpret_cast<const char*>(sqlite3_column_text(source.handle(), 0)));
    const SqliteStatement value(
        db.handle(), "SELECT " + column + " FROM " + relation + " WHERE " + column + " IS NOT NULL LIMIT 1", kError);
    if (!value.step_row(kError)) continue;
    bindings.push_back({index, std::shared_ptr<sqlite3_value>(sqlite3_value_dup(sqlite3_column_value(value.handle(), 0)),
                                                              sqlite3_value_free)});
  }
  return bindings;
}

std::vector<Example> read_examples(const SqliteConnection& db) {
  std::vector<Example> examples;
  // A recipe named like a surface is labelled as the recipe, so that each
  // query keeps its own time.
  const SqliteStatement all(db.handle(),
                            "SELECT surface_name, surface_name, example_sql FROM quillmoth_analysis_surface UNION ALL "
                            "SELECT projection_name, CASE WHEN projection_name IN (SELECT surface_name FROM "
                            "quillmoth_analysis_surface) THEN projection_name || ' (recipe)' ELSE projection_name END, "
                            "example_sql FROM quillmoth_projection_recipe",
                            kError);
  while (all.step_row(kError)) {
    examples.push_back({reinterpret_cast<const char*>(sqlite3_column_text(all.handle(), 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(all.handle(), 1)),
                        reinterpret_cast<const char*>(sqlite3_column_text(all.handle(), 2)),
                        {}});
  }
  const std::size_t null_runs = examples.size();
  for (std::size_t i = 0; i < null_runs; ++i) {
    std::vector<Binding> bindings = real_bindings(db, examples[i].name, examples[i].sql);
    if (!bindings.empty()) {
      examples.push_back({examples[i].name, examples[i].label + " [real]", examples[i].sql, std::move(bindings)});
    }
  }
  return examples;
}

// Steps the example to its last row, its parameters bound as it lists them
// (the others NULL); false when it was interrupted at the cap.
bool run_example(const SqliteConnection& db, const Example& example, std::int64_t& rows) {
  const SqliteStatement statement(db.handle(), example.sql, kError);
  for (const Binding& binding : example.bindings) {
    if (sqlite3_bind_value(statement.handle(), binding.index, binding.value.get()) != SQLITE_OK) {
      throw std::runtime_error(example.label + ": " + sqlite3_errmsg(db.handle()));
    }
  }
  const quillmoth::Stopwatch watch;
  const auto past_cap = [](void* clock) {
    return static_cast<const quillmoth::Stopwatch*>(clock)->elapsed_ms() > g_cap_seconds * 1000.0 ? 1 : 0;
  };
  sqlite3_progress_handler(db.handle(), 100000, past_cap, const_cast<quillmoth::Stopwatch*>(&watch));
  rows = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.handle())) == SQLITE_ROW) ++rows;
  sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  if (rc == SQLITE_INTERRUPT) return false;
  if (rc != SQLITE_DONE) throw std::runtime_error(example.label + ": " + sqlite3_errmsg(db.handle()));
  return true;
}

class Published {
 public:
  Published() {
    std::string profile = g_profile;
    if (profile.empty()) {
      profile = folder_.fresh("profile.db");
      quillmoth::bench::write_ascend_profile(profile, g_tasks);
    }
    path_ = folder_.fresh("published.db");
    const quillmoth::bench::ProgramRun run =
        quillmoth::bench::run_program({QUILLMOTH_PROGRAM, profile, "--threads", "4", "--output", path_},
                                      folder_.fresh("run.log"));
    if (!run.ok) throw std::runtime_error("the program failed on " + profile + ": " + run.first_error_line);
    db_ = std::make_unique<SqliteConnection>(path_, quillmoth::SqliteOpenFlags{}, "published database",
                                             "out of memory");
    examples_ = read_examples(*db_);
  }
  const SqliteConnection& db() const { return *db_; }
  const std::vector<Example>& examples() const { return examples_; }

 private:
  quillmoth::bench::ScratchFolder folder_{"quillmoth-catalog-example-bench"};
  std::string path_;
  std::unique_ptr<SqliteConnection> db_;
  std::vector<Example> examples_;
};

const Published& published() {
  static const Published p;
  return p;
}

void scan_runtime_calls(benchmark::State& state) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    const SqliteStatement scan(published().db().handle(), "SELECT * FROM quillmoth_runtime_call", kError);
    rows = 0;
    while (scan.step_row(kError)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void run_one(benchmark::State& state, const Example* example) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (!run_example(published().db(), *example, rows)) g_interrupted.push_back(example->label);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    take_arguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Published& p = published();  // written before the clock runs
    benchmark::RegisterBenchmark(kBaseline, scan_runtime_calls)->Unit(benchmark::kMillisecond);
    for (const Example& example : p.examples()) {
      benchmark::RegisterBenchmark(example.label.c_str(), run_one, &example)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    }
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<std::pair<double, std::string>> times;
    for (const Example& example : p.examples()) {
      times.emplace_back(reporter.milliseconds(example.label), example.label);
    }
    std::sort(times.rbegin(), times.rend());
    const double baseline_ms = reporter.milliseconds(kBaseline);
    std::printf("profile=%s examples=%zu baseline %s=%.1f ms\n",
                g_profile.empty() ? (std::to_string(g_tasks) + " generated tasks").c_str() : g_profile.c_str(),
                p.examples().size(), kBaseline, baseline_ms);
    for (std::size_t i = 0; i < std::min<std::size_t>(times.size(), 8); ++i) {
      std::printf("  %-48s %9.1f ms  ratio %.2f\n", times[i].second.c_str(), times[i].first,
                  times[i].first / baseline_ms);
    }
    for (const std::string& name : g_interrupted) {
      std::printf("  %s interrupted after %.0f s\n", name.c_str(), g_cap_seconds);
    }
    // The slowest run with NULL parameters, the slowest with real ones, then
    // the slowest of all, which the target is for.
    const auto is_real = [](const std::string& name) { return name.ends_with(" [real]"); };
    const auto print_slowest = [&](const char* label, const std::pair<double, std::string>& slowest) {
      const double seconds = slowest.first / 1000.0;
      std::printf("%s %s = %.3f s (target < %.0f s: %s), ratio to %s = %.2f\n", label, slowest.second.c_str(),
                  seconds, kTargetSeconds, seconds < kTargetSeconds ? "met" : "missed", kBaseline,
                  slowest.first / baseline_ms);
    };
    for (const bool real : {false, true}) {
      const auto slowest =
          std::find_if(times.begin(), times.end(), [&](const auto& time) { return is_real(time.second) == real; });
      if (slowest != times.end()) {
        print_slowest(real ? "slowest with real parameters" : "slowest with NULL parameters", *slowest);
      }
    }
    if (!times.empty()) print_slowest("slowest example_sql", times.front());
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
