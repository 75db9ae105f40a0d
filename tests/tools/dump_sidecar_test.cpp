#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

testing::ProgramRun run_sidecar(const testing::TempDir& dir, const std::string& out, const std::string& options,
                                const std::string& input) {
  return testing::run_program(dir, QUILLMOTH_PROFILE_DUMP,
                              "--sidecar " + testing::shell_quote(out) + " " + options + " " + testing::shell_quote(input));
}

// The result rows of `sql` on the database, each row's values joined by '|'
// (NULL as NULL); a failing query gives one row "error: " and SQLite's message.
std::vector<std::string> query_rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, &sqlite3_close);
  std::vector<std::string> rows;
  char* error = nullptr;
  const auto append = [](void* out, int count, char** values, char**) {
    std::string line;
    for (int i = 0; i < count; ++i) line += (i > 0 ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(line);
    return 0;
  };
  if (sqlite3_exec(db, sql.c_str(), append, &rows, &error) != SQLITE_OK) {
    rows = {"error: " + std::string(error != nullptr ? error : sqlite3_errmsg(db))};
  }
  sqlite3_free(error);
  return rows;
}

std::vector<std::string> tables_of(const std::string& path) {
  return query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

TEST(SidecarTool, PathInAMissingFolderFailsAndLeavesNoFile) {
  testing::TempDir dir;
  const std::string input = testing::fixture_db(dir, "nsys_small_export");
  const std::string out = dir.file("no/such/dir/out.db");
  const testing::ProgramRun run = run_sidecar(dir, out, "", input);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to open compatibility sidecar: unable to open database file\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Another connection that holds the write lock makes the first family fail
// at once (no busy timeout), and the sidecar keeps the rows of the run before.
TEST(SidecarTool, LockedSidecarFailsAndIsLeftUnchanged) {
  testing::TempDir dir;
  const std::string out = dir.file("out.db");
  ASSERT_EQ(run_sidecar(dir, out, "", testing::fixture_db(dir, "nsys_small_export")).status, 0);
  const std::string calls = "SELECT runtime_call_id, source_table, start_ns FROM quillmoth_runtime_call ORDER BY rowid";
  const std::vector<std::string> before = query_rows(out, calls);
  ASSERT_FALSE(before.empty());

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(out.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(holder, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const testing::ProgramRun run = run_sidecar(dir, out, "", testing::fixture_db(dir, "ascend_small"));
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to materialize compatibility sidecar: database is locked\n");
  EXPECT_EQ(query_rows(out, calls), before);
}

bool has_table(const std::vector<std::string>& tables, const char* table) {
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

TEST(SidecarTool, StageListChoosesTheFamilies) {
  struct Case {
    const char* shows;
    const char* options;
    int status;
    const char* err;
    std::vector<const char*> written;
    std::vector<const char*> not_written;
  };
  const Case cases[] = {
      {"without a list every stage writes its families", "", 0, "",
       {"quillmoth_metadata", "quillmoth_runtime_call", "quillmoth_anchor_host_api_summary", "quillmoth_event",
        "quillmoth_event_source", "quillmoth_cuda_graph_replay", "quillmoth_graph_body_member", "quillmoth_anchor",
        "quillmoth_event_reconciliation_decision",
        "quillmoth_anchor_aux_slot", "quillmoth_aux_link", "quillmoth_anchor_cost_breakdown",
        "quillmoth_structural_order"},
       {}},
      {"a named stage writes its family only, whatever the order of the list", "--stages runtime-device,metadata", 0,
       "", {"quillmoth_metadata", "quillmoth_runtime_call"}, {"quillmoth_event", "quillmoth_structural_order"}},
      {"an unknown stage is named and nothing is written", "--stages runtime-device,bogus", 1,
       "error: unknown sidecar stage: bogus\n", {}, {}},
      {"an empty name is unknown too", "--stages runtime-device,", 1, "error: unknown sidecar stage: \n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    testing::TempDir dir;
    const std::string out = dir.file("out.db");
    const testing::ProgramRun run = run_sidecar(dir, out, c.options, testing::fixture_db(dir, "nsys_small_export"));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    const std::vector<std::string> tables = tables_of(out);
    for (const char* table : c.written) EXPECT_TRUE(has_table(tables, table)) << table;
    for (const char* table : c.not_written) EXPECT_FALSE(has_table(tables, table)) << table;
  }
}

TEST(SidecarTool, TimingsNameTheRuntimeDeviceSteps) {
  testing::TempDir dir;
  const testing::ProgramRun run = run_sidecar(dir, dir.file("out.db"), "--stages runtime-device --timings",
                                              testing::fixture_db(dir, "nsys_small_export"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("timing runtime_device_rows_ms=", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\ntiming runtime_device_write_ms="), std::string::npos) << run.err;
}

// What the sidecar of each real profile holds, by query.
TEST(SidecarToolSamples, TablesHoldTheProfilesRelations) {
  struct Case {
    const char* input;
    const char* options;
    std::map<std::string, std::vector<std::string>> queries;
  };
  const std::string relations =
      "SELECT match_policy, evidence_level, support_state, cardinality, COUNT(*) FROM "
      "quillmoth_runtime_device_relation GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4";
  const std::string intervals =
      "SELECT support_state, scope_policy, COUNT(*) FROM quillmoth_anchor_host_interval GROUP BY 1, 2 ORDER BY 1, 2";
  const std::string counts =
      "SELECT (SELECT COUNT(*) FROM quillmoth_runtime_call), (SELECT COUNT(*) FROM quillmoth_device_work)";
  const std::string metadata =
      "SELECT key, value FROM quillmoth_metadata WHERE key LIKE '%_count' ORDER BY rowid";
  const std::string order_basis =
      "SELECT order_basis, COUNT(*) FROM quillmoth_structural_order GROUP BY 1 ORDER BY 1";
  const Case cases[] = {
      {"nsys/nsight-2025.5.2-graph-trace.sqlite",
       "",
       {{counts, {"33|6"}},
        {relations,
         {"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one|6",
          "cuda_correlation_id|open|unmatched_runtime_call|open|27"}},
        {intervals, {"missing_endpoint|provider_clock_domain|2", "supported_ordered|same_thread|2"}},
        {metadata,
         {"runtime_call_count|33", "device_work_count|6", "runtime_device_relation_count|33",
          "anchor_runtime_relation_count|3", "anchor_host_interval_count|4", "anchor_host_activity_count|0",
          "anchor_host_api_summary_count|0"}},
        {order_basis, {"device|5"}}}},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite",
       "--stages structural-order --structural-order host-launch",
       {{order_basis, {"device_fallback|5"}}}},
      {"nsys/gaussian-elimination.sqlite",
       "",
       {{counts, {"16393|16386"}},
        {relations,
         {"cuda_correlation_id|direct_provider_identifier|supported_exact|one_to_one|16386",
          "cuda_correlation_id|open|unmatched_runtime_call|open|7"}},
        {intervals, {"supported_ordered|same_thread|8189"}}}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
       "",
       {{counts, {"713|550"}},
        {relations,
         {"ascend_connection_id|direct_provider_identifier|supported_exact|one_to_many|336",
          "ascend_connection_id|direct_provider_identifier|supported_exact|one_to_one|214",
          "ascend_connection_id|open|unmatched_runtime_call|open|477"}}}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
       "--stages structural-order --structural-order host-launch",
       {{order_basis, {"device_fallback|42", "host_launch_single_thread|154"}}}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    testing::TempDir dir;
    const std::optional<std::string> input = absent.copy(dir, c.input);
    if (!input) continue;
    const std::string out = dir.file("out.db");
    const testing::ProgramRun run = run_sidecar(dir, out, c.options, *input);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [sql, expected] : c.queries) EXPECT_EQ(query_rows(out, sql), expected) << sql;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
