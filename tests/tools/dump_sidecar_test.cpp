/*
 * Runs the profile_dump program in sidecar mode as a child process on fixture or sample databases,
 * then reads the written sidecar back with SQL through query_rows, which returns one string per
 * row with columns joined by '|'. The tests check several things: the exit status and
 * standard-error text of failures, which table families a stage list writes, that metadata counts
 * agree with the tables beside them, the timing lines, and the relation, structural-order and
 * collective rows of real profiles. Sample cases skip themselves one by one when a sample is
 * absent, and the skip is reported once at the end of the test.
 */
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
#include "schema/schema_test_support.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// The options string goes in unquoted so that it can carry several arguments, such as "--stages
// metadata,runtime-device"; only the output and input paths are shell-quoted, so paths with spaces
// stay one argument each.
testing::ProgramRun run_sidecar(const testing::TempDir& dir, const std::string& out, const std::string& options,
                                const std::string& input) {
  return testing::run_program(dir, QUILLMOTH_PROFILE_DUMP,
                              "--sidecar " + testing::shell_quote(out) + " " + options + " " + testing::shell_quote(input));
}

// Lists every table in the sidecar sorted by name, one string per table, for the membership checks
// in has_table.
std::vector<std::string> tables_of(const std::string& path) {
  return query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

// The parent folder does not exist, so opening the sidecar fails with SQLite's own message
// appended, and the run must not leave a partial file behind.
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
  // A first successful run fills the sidecar so that the later failed run has rows it could
  // wrongly overwrite.
  ASSERT_EQ(run_sidecar(dir, out, "", testing::fixture_db(dir, "nsys_small_export")).status, 0);
  const std::string calls = "SELECT runtime_call_id, source_table, start_ns FROM quillmoth_runtime_call ORDER BY rowid";
  const std::vector<std::string> before = query_rows(out, calls);
  ASSERT_FALSE(before.empty());

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(out.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Closes the holding connection with sqlite3_close even when an ASSERT returns early, so a
  // failing test never leaves the file locked for the next case.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(holder, &sqlite3_close);
  // BEGIN IMMEDIATE takes the write lock before the child process starts and keeps it for the
  // whole run, so the program's first transaction meets a locked database.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A different input is used, so if its rows had been written they would differ from the earlier
  // rows and the final comparison would catch it.
  const testing::ProgramRun run = run_sidecar(dir, out, "", testing::fixture_db(dir, "ascend_small"));
  // The rollback comes only after the child has exited; the held transaction wrote nothing, so it
  // leaves the file exactly as the first run did.
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to materialize compatibility sidecar: database is locked\n");
  // The rows are compared in rowid order, so both changed values and reordered rows would show up
  // as a difference.
  EXPECT_EQ(query_rows(out, calls), before);
}

// Matching is exact on the whole table name; a prefix or a different case does not count as a
// match.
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
  // Each case runs in its own folder. The failing cases expect no sidecar file at all, because an
  // unknown stage is rejected before any input is loaded. "runtime-device," splits into
  // "runtime-device" and an empty name, and that empty name is reported after the colon.
  const Case cases[] = {
      {"without a list every stage writes its families", "", 0, "",
       {"quillmoth_metadata", "quillmoth_runtime_call", "quillmoth_anchor_host_api_summary", "quillmoth_event",
        "quillmoth_event_source", "quillmoth_cuda_graph_replay", "quillmoth_graph_body_member", "quillmoth_anchor",
        "quillmoth_event_reconciliation_decision",
        "quillmoth_anchor_aux_slot", "quillmoth_aux_link", "quillmoth_anchor_cost_breakdown",
        "quillmoth_semantic_tree", "quillmoth_semantic_node", "quillmoth_position_occurrence",
        "quillmoth_execution_tree_edge_role", "quillmoth_structural_order"},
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
    // Failures stop here, so the table checks below run only on successful runs.
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    const std::vector<std::string> tables = tables_of(out);
    // Each missing or unexpected table is reported by name through the streamed message.
    for (const char* table : c.written) EXPECT_TRUE(has_table(tables, table)) << table;
    for (const char* table : c.not_written) EXPECT_FALSE(has_table(tables, table)) << table;
  }
}

// The metadata counts are the row counts of the tables written beside them.
TEST(SidecarTool, MetadataCountsTheRuntimeDeviceRows) {
  testing::TempDir dir;
  const std::string out = dir.file("out.db");
  // The stage list is metadata first, then runtime-device. The counts still match because every
  // stage runs in the materialisation order, so the counted tables already exist when the metadata
  // is built.
  ASSERT_EQ(run_sidecar(dir, out, "--stages metadata,runtime-device", testing::fixture_db(dir, "nsys_small_export")).status,
            0);
  // Builds the expected key|value rows in the order the metadata table stores them. The first
  // seven are live counts of the sibling tables; the last three are fixed values the stage always
  // writes in this configuration.
  const std::vector<std::string> expected = query_rows(
      out,
      "SELECT 'runtime_call_count', COUNT(*) FROM quillmoth_runtime_call UNION ALL "
      "SELECT 'device_work_count', COUNT(*) FROM quillmoth_device_work UNION ALL "
      "SELECT 'runtime_device_relation_count', COUNT(*) FROM quillmoth_runtime_device_relation UNION ALL "
      "SELECT 'anchor_runtime_relation_count', COUNT(*) FROM quillmoth_anchor_runtime_relation UNION ALL "
      "SELECT 'anchor_host_interval_count', COUNT(*) FROM quillmoth_anchor_host_interval UNION ALL "
      "SELECT 'anchor_host_activity_count', COUNT(*) FROM quillmoth_anchor_host_activity UNION ALL "
      "SELECT 'anchor_host_api_summary_count', COUNT(*) FROM quillmoth_anchor_host_api_summary UNION ALL "
      "SELECT 'anchor_host_activity_materialization_state', 'query_time_only' UNION ALL "
      "SELECT 'anchor_host_activity_candidate_upper_bound', 0 UNION ALL "
      "SELECT 'anchor_host_activity_materialization_limit', 0");
  EXPECT_EQ(query_rows(out, "SELECT key, value FROM quillmoth_metadata ORDER BY rowid"), expected);
  // expected[1] is the device_work_count row. Checking that it is non-zero keeps the test from
  // passing trivially on empty tables, where every count would be 0.
  EXPECT_NE(expected[1], "device_work_count|0") << "the fixture has device work";
}

TEST(SidecarTool, TimingsNameTheRuntimeDeviceSteps) {
  testing::TempDir dir;
  const testing::ProgramRun run = run_sidecar(dir, dir.file("out.db"), "--stages runtime-device --timings",
                                              testing::fixture_db(dir, "nsys_small_export"));
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind with position 0 matches only at the very start, so standard error must begin with the
  // rows timing line; the write line must follow a newline, so it must be a later line.
  EXPECT_EQ(run.err.rfind("timing runtime_device_rows_ms=", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\ntiming runtime_device_write_ms="), std::string::npos) << run.err;
}

// What the sidecar of each real profile holds, by query.
TEST(SidecarToolSamples, TablesHoldTheProfilesRelations) {
  // Each case maps a query to its expected rows; a std::map runs the queries in key order, which
  // does not affect the results.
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
  // For the graph-trace export, 6 one_to_one rows plus 27 unmatched rows give 33 relation rows,
  // matching the 33 runtime calls; the 6 matched rows equal the 6 device-work rows. The
  // host-launch case changes only the basis of its 5 structural-order rows, from device to
  // device_fallback. For gaussian-elimination, 16386 + 7 = 16393 runtime calls. For the Ascend
  // profile, 336 + 214 = 550 matched rows equals its 550 device-work rows.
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
    // copy returns nothing for a sample that is not installed and records it in absent, so that
    // case is skipped instead of failing.
    const std::optional<std::string> input = absent.copy(dir, c.input);
    if (!input) continue;
    const std::string out = dir.file("out.db");
    const testing::ProgramRun run = run_sidecar(dir, out, c.options, *input);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [sql, expected] : c.queries) EXPECT_EQ(query_rows(out, sql), expected) << sql;
  }
  // Runs after the loop, so every present sample has been checked before the test is marked as
  // skipped.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// Relative sample paths shared by the collectives tests below; the two level0 ranks pair with each
// other, while level0 and level1 pair with neither.
constexpr const char* kLevel0Rank0 = "ascend/level0_rank0_ascend_pytorch_profiler_0.db";
constexpr const char* kLevel0Rank1 = "ascend/level0_rank1_ascend_pytorch_profiler_1.db";
constexpr const char* kLevel1Rank0 = "ascend/level1_rank0_ascend_pytorch_profiler_0.db";

// The collectives stage over one or several real profiles, checked by query.
TEST(SidecarToolSamples, CollectivesPairAcrossRanks) {
  const std::string summary =
      "SELECT candidate_collective_key, member_count, validation_status, confidence, start_skew_us, "
      "duration_skew_us FROM quillmoth_global_collective_summary ORDER BY candidate_collective_key";
  const std::string links =
      "SELECT db_name, anchor_id, source_table, source_key, typeof(connection_id) || ':' || connection_id "
      "FROM quillmoth_collective_global_link ORDER BY rowid";
  // Counts the rows found in either table but not in the other; a result of 0 means the link table
  // and the member table hold the same set of rows.
  const std::string links_equal_members =
      "SELECT (SELECT COUNT(*) FROM (SELECT * FROM quillmoth_collective_global_link EXCEPT "
      "SELECT * FROM quillmoth_global_collective_member)) + (SELECT COUNT(*) FROM (SELECT * FROM "
      "quillmoth_global_collective_member EXCEPT SELECT * FROM quillmoth_collective_global_link))";
  const std::string missing =
      "SELECT DISTINCT validation_status, confidence, missing_members FROM quillmoth_global_collective_summary";
  const std::string pairs =
      "SELECT pair_id, validation_status, confidence, COUNT(*) FROM quillmoth_global_collective_summary "
      "GROUP BY 1, 2, 3 ORDER BY 1";
  const std::string one_input =
      "SELECT candidate_collective_key, member_id, validation_status FROM quillmoth_collective_global_link "
      "ORDER BY rowid";
  const std::string link_count = "SELECT COUNT(*) FROM quillmoth_collective_global_link";
  const std::string global_tables =
      "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'quillmoth_global_collective_%'";
  const std::string r0 = "level0_rank0_ascend_pytorch_profiler_0.db";
  const std::string r1 = "level0_rank1_ascend_pytorch_profiler_1.db";
  struct Case {
    std::vector<const char*> inputs;
    const char* options;
    std::map<std::string, std::vector<std::string>> queries;
  };
  // The cases cover two ranks that pair completely; a --world-size of 4 that leaves two members
  // unknown and the result partial; two profiles whose pairs differ and so stay singletons; one
  // input, which writes links but creates no global-collective tables; a db label and a quoted run
  // name that appear in the member id and key; and CUDA inputs that yield no collectives.
  const Case cases[] = {
      {{kLevel0Rank0, kLevel0Rank1},
       "--run-name level0",
       {{summary,
         {"level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0001|2|complete|0.85|19.452|1.019",
          "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0002|2|complete|0.85|18.673|6.901",
          "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0003|2|complete|0.85|11.432|6.02"}},
        {links,
         {r0 + "|anchor-183|COMMUNICATION_OP|2|text:", r1 + "|anchor-183|COMMUNICATION_OP|2|text:",
          r0 + "|anchor-185|COMMUNICATION_OP|3|text:", r1 + "|anchor-185|COMMUNICATION_OP|3|text:",
          r0 + "|anchor-187|COMMUNICATION_OP|4|text:", r1 + "|anchor-187|COMMUNICATION_OP|4|text:"}},
        {links_equal_members, {"0"}},
        // opId 1 runs outside any repeated region.
        {"SELECT COUNT(*) FROM quillmoth_collective_global_link WHERE source_key = '1'", {"0"}}}},
      {{kLevel0Rank0, kLevel0Rank1},
       "--run-name level0 --world-size 4",
       {{missing, {"partial|0.55|unknown_member_1 unknown_member_2"}}}},
      {{kLevel0Rank0, kLevel1Rank0},
       "",
       {{pairs, {"LP_M002_01_437460|singleton|0.35|3", "LP_M002_01_c0a600|singleton|0.35|3"}}}},
      {{kLevel0Rank0},
       "",
       {{one_input,
         {r0 + ":LP_M002_01_c0a600:occ_000001:allReduce:idx_0001|c.db:db00:dev0|complete",
          r0 + ":LP_M002_01_c0a600:occ_000001:allReduce:idx_0002|c.db:db00:dev0|complete",
          r0 + ":LP_M002_01_c0a600:occ_000001:allReduce:idx_0003|c.db:db00:dev0|complete"}},
        {global_tables, {"0"}}}},
      {{kLevel0Rank0},
       "--db-label rank0 --run-name 'my run'",
       {{"SELECT DISTINCT member_id, substr(candidate_collective_key, 1, 7) FROM quillmoth_collective_global_link",
         {"rank0:db00:dev0|my_run:"}}}},
      {{"nsys/gaussian-elimination.sqlite", "nsys/nsight-2025.5.2-graph-trace.sqlite"},
       "",
       {{link_count, {"0"}}, {"SELECT COUNT(*) FROM quillmoth_global_collective_summary", {"0"}}}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inputs.front()) + " " + c.options);
    testing::TempDir dir;
    // Inputs are appended in the case's order, and each input's database index is its position, so
    // the order of inputs matters to the expected rows.
    std::string arguments = "--sidecar " + testing::shell_quote(dir.file("c.db")) + " --stages collectives " +
                            c.options;
    bool present = true;
    for (const char* sample : c.inputs) {
      const std::optional<std::string> input = absent.copy(dir, sample);
      // present turns false if any sample is missing; the loop still tries every sample rather
      // than stopping at the first gap.
      present = present && input.has_value();
      if (input) arguments += " " + testing::shell_quote(*input);
    }
    // A case needs all of its inputs, because a run on only some of the ranks would produce
    // different pairings.
    if (!present) continue;
    const testing::ProgramRun run = testing::run_program(dir, QUILLMOTH_PROFILE_DUMP, arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // The output path is rebuilt from the same folder, since the command line used
    // dir.file("c.db").
    for (const auto& [sql, expected] : c.queries) EXPECT_EQ(query_rows(dir.file("c.db"), sql), expected) << sql;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// A stored link table of an older layout is never altered: the stage fails
// on the column it lacks.
TEST(SidecarToolSamples, CollectivesRefuseALinkTableWithoutConfidence) {
  testing::TempDir dir;
  // The sample is copied first, so the test is skipped before any table is created when the sample
  // is absent.
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(input, dir, kLevel0Rank0);
  const std::string out = dir.file("c.db");
  // Creates the link table with every column the stage inserts except confidence. The stage must
  // keep this table as it is, so preparing its insert fails with SQLite's "no column named
  // confidence".
  testing::create_db_from_sql(out,
                              "CREATE TABLE quillmoth_collective_global_link (candidate_collective_key TEXT, "
                              "db_name TEXT, db_idx INTEGER, device_id INTEGER, member_id TEXT, pair_id TEXT, "
                              "local_node_id TEXT, occurrence_idx INTEGER, idx_in_occurrence INTEGER, op_type TEXT, "
                              "anchor_id TEXT, event_id TEXT, source_table TEXT, source_key TEXT, "
                              "connection_id TEXT, op_id TEXT, start_ns INTEGER, end_ns INTEGER, dur_us REAL, "
                              "validation_status TEXT)");
  const testing::ProgramRun run = run_sidecar(dir, out, "--stages collectives", input);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "error: failed to prepare compatibility sidecar SQL: table quillmoth_collective_global_link has no "
            "column named confidence\n");
}

}  // namespace
}  // namespace quillmoth
