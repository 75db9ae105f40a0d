#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/analysis_catalog.hpp"
#include "augmented/augmented_publication.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/input_loading.hpp"
#include "model/sqlite_connection.hpp"
#include "model/sqlite_reader.hpp"
#include "pipeline/sidecar_stages.hpp"
#include "schema/schema_test_support.hpp"
#include "support/program_run.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::query_rows;
using testing::shell_quote;
using testing::TempDir;

// Every example query of the catalog prepares on the published database, and
// every recipe's query takes each of its named parameters.
void expect_examples_prepare(const std::string& output) {
  const SqliteConnection db(output, SqliteOpenFlags{}, output, "out of memory");
  const std::vector<std::string> examples =
      query_rows(db.handle(), "SELECT surface_name || char(9) || example_sql FROM quillmoth_analysis_surface "
                              "UNION ALL SELECT projection_name || char(9) || example_sql "
                              "FROM quillmoth_projection_recipe");
  EXPECT_EQ(examples.size(), 71U + 43U);
  for (const std::string& row : examples) {
    const std::string name = row.substr(0, row.find('\t'));
    const std::string sql = row.substr(row.find('\t') + 1);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << name << ": " << sqlite3_errmsg(db.handle());
    for (const std::string& parameter :
         query_rows(db.handle(), "SELECT parameter_name FROM quillmoth_projection_parameter "
                                 "WHERE projection_name = '" + name + "'")) {
      EXPECT_GT(sqlite3_bind_parameter_index(statement, (":" + parameter).c_str()), 0) << name << " " << parameter;
    }
    sqlite3_finalize(statement);
  }
}

// Binds each named parameter of the example `name` to a value the database
// holds: the first non-NULL value of the column the catalog selects it from
// (the recipe's own parameter row, else the first recipe's parameter of that
// name, for a surface's example). A parameter no recipe names stays NULL.
void bind_real_parameters(const SqliteConnection& db, const std::string& name, sqlite3_stmt* example) {
  const SqliteStatement source(db.handle(),
                               "SELECT selection_relation, selection_column FROM quillmoth_projection_parameter "
                               "WHERE parameter_name = ?2 ORDER BY projection_name <> ?1, projection_name, "
                               "parameter_order LIMIT 1",
                               "parameter source: ");
  for (int index = 1; index <= sqlite3_bind_parameter_count(example); ++index) {
    const std::string parameter = sqlite3_bind_parameter_name(example, index) + 1;  // without the ':'
    sqlite3_reset(source.handle());
    source.bind_text(1, name, "parameter source: ");
    source.bind_text(2, parameter, "parameter source: ");
    if (!source.step_row("parameter source: ")) continue;
    const std::string column = quote_sql_identifier(reinterpret_cast<const char*>(sqlite3_column_text(source.handle(), 1)));
    const SqliteStatement value(db.handle(),
                                "SELECT " + column + " FROM " +
                                    quote_sql_identifier(reinterpret_cast<const char*>(
                                        sqlite3_column_text(source.handle(), 0))) +
                                    " WHERE " + column + " IS NOT NULL LIMIT 1",
                                "parameter value: ");
    if (value.step_row("parameter value: ")) {
      ASSERT_EQ(sqlite3_bind_value(example, index, sqlite3_column_value(value.handle(), 0)), SQLITE_OK);
    }
  }
}

// Every example query of the catalog steps to its last row on the published
// database, its parameters left NULL (a nullable recipe parameter then
// selects the whole population) and then bound to values the database holds.
void expect_examples_run(const std::string& output) {
  const SqliteConnection db(output, SqliteOpenFlags{}, output, "out of memory");
  for (const std::string& row :
       query_rows(db.handle(), "SELECT surface_name || char(9) || example_sql FROM quillmoth_analysis_surface "
                               "UNION ALL SELECT projection_name || char(9) || example_sql "
                               "FROM quillmoth_projection_recipe")) {
    const std::string name = row.substr(0, row.find('\t'));
    const SqliteStatement example(db.handle(), row.substr(row.find('\t') + 1), "example: ");
    for (const bool real : {false, true}) {
      if (real) {
        if (sqlite3_bind_parameter_count(example.handle()) == 0) break;
        sqlite3_reset(example.handle());
        bind_real_parameters(db, name, example.handle());
      }
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(example.handle())) == SQLITE_ROW) {
      }
      EXPECT_EQ(rc, SQLITE_DONE) << name << (real ? " with real parameters: " : ": ") << sqlite3_errmsg(db.handle());
    }
  }
}

// `quillmoth SAMPLE --output OUT` on a copy of every sample publishes a
// database whose catalog describes it and whose example queries all prepare
// and run to their end.
TEST(PublishedSamples, EverySampleDescribesItselfAndItsQueriesPrepare) {
  struct Case {
    const char* sample;
    const char* raw_table_count;  // null: not checked
  };
  const Case cases[] = {
      {"nsys/gaussian-elimination.sqlite", "64"},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", nullptr},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", nullptr},
      {"ascend/level0_rank1_ascend_pytorch_profiler_1.db", nullptr},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", "36"},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const TempDir dir;
    const auto sample = absent.copy(dir, c.sample);
    if (!sample) continue;
    const std::string output = dir.file("out.db");
    const testing::ProgramRun run =
        testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(*sample) + " --output " + shell_quote(output));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("wrote queryable database timeline: " + output + "\n", 0), 0U) << run.err;
    EXPECT_EQ(query_rows(output, "SELECT COUNT(*) FROM quillmoth_metadata"), std::vector<std::string>{"56"});
    if (c.raw_table_count != nullptr) {
      EXPECT_EQ(query_rows(output, "SELECT value FROM quillmoth_metadata WHERE key = 'raw_table_count'"),
                std::vector<std::string>{c.raw_table_count});
    }
    EXPECT_EQ(query_rows(output, "SELECT (SELECT COUNT(*) FROM quillmoth_projection_parameter), "
                                 "(SELECT COUNT(*) FROM quillmoth_projection_coordinate)"),
              std::vector<std::string>{"49|157"});
    expect_examples_prepare(output);
    expect_examples_run(output);
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// A locator that no longer finds its embedded raw row stops publication
// inside the catalog transaction, so nothing is left at the output.
TEST(PublishedSamples, ATamperedSourceKeyStopsPublicationAndLeavesNoOutput) {
  const TempDir dir;
  testing::AbsentSamples absent;
  const std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const std::string sample = dir.file("gaussian-elimination.sqlite");
  AugmentedCatalogWriters catalogs;
  // The first kernel's event source gets a key with a leading zero.
  catalogs.analysis = [](std::string_view path, const RawSourceSnapshot& snapshot, const NativeIr& p) {
    {
      // Closed before the catalog opens the file: a connection to a file
      // being built holds its lock until it closes.
      const SqliteConnection db(std::string(path), SqliteOpenFlags{.access = SqliteAccess::read_write_create},
                                "out", "out of memory");
      exec_sqlite(db.handle(),
                  "UPDATE quillmoth_event_source SET source_key = '0' || source_key WHERE rowid = (SELECT MIN(rowid) "
                  "FROM quillmoth_event_source WHERE source_table = 'CUPTI_ACTIVITY_KIND_KERNEL')",
                  "tampering: ");
    }
    write_analysis_catalog(path, snapshot, p);
  };
  AnalysisOptions options;
  options.rules = testing::run_rule_set();
  options.source_kind = resolve_source_kind("auto", sample);
  const std::string output = dir.file("tampered.db");
  EXPECT_EQ(message_of([&] { publish_augmented_database(output, {sample}, *profile, options, SidecarPipeline{}, catalogs); }),
            "source-linked analysis rows do not resolve to an embedded raw row: " + sample +
                ":CUPTI_ACTIVITY_KIND_KERNEL (1 unresolved of 16380)");
  EXPECT_EQ(testing::files_under(dir.path()), (std::set<std::string>{"gaussian-elimination.sqlite"}));
}

}  // namespace
}  // namespace quillmoth
