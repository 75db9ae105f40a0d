// The replay-cost and replay-body stages of profile_dump --sidecar on the
// CUDA graph fixture and the Nsight samples, read back as a user queries the
// sidecar.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// The sidecar the two stages (after the event rows) write for the input.
std::string write_replay_stages(const testing::TempDir& dir, const std::string& input) {
  // The database path sits inside the test's TempDir, so each test writes its own sidecar and
  // nothing is shared between tests.
  const std::string out = dir.file("sidecar.db");
  // The arguments are one shell string, so both paths go through shell_quote; events is listed
  // ahead of the two replay stages in the --stages list.
  const testing::ProgramRun run =
      testing::run_program(dir, QUILLMOTH_PROFILE_DUMP,
                           "--sidecar " + testing::shell_quote(out) + " --stages events,replay-cost,replay-body " +
                               testing::shell_quote(input));
  // EXPECT rather than ASSERT, so a failed run still hands back the path and the later queries
  // report their own mismatches beside run.err.
  EXPECT_EQ(run.status, 0) << run.err;
  return out;
}

// Turns each table into a "table=count" string in the order given, so one EXPECT_EQ covers every
// table and a mismatch names the table; the quillmoth_ prefix is added here, and front() relies on
// COUNT(*) always returning exactly one row.
std::vector<std::string> counts(const std::string& out, const std::vector<std::string>& tables) {
  std::vector<std::string> rows;
  for (const std::string& table : tables) {
    rows.push_back(table + "=" + query_rows(out, "SELECT COUNT(*) FROM quillmoth_" + table).front());
  }
  return rows;
}

// On the fixture there are 5 replay-cost units, 3 supported and 2 unsupported, and the 9 members
// below split into 6 kernel and 3 memcpy rows.
TEST(ReplaySidecarStages, CudaGraphFixture) {
  const testing::TempDir dir;
  const std::string out = write_replay_stages(dir, testing::fixture_db(dir, "nsys_cuda_graph"));
  EXPECT_EQ(counts(out, {"replay_cost_unit", "replay_cost_launch", "replay_cost_stream", "replay_cost_member",
                         "replay_cost_aggregate", "replay_cost_aggregate_member", "replay_cost_issue"}),
            (std::vector<std::string>{"replay_cost_unit=5", "replay_cost_launch=3", "replay_cost_stream=6",
                                      "replay_cost_member=9", "replay_cost_aggregate=6",
                                      "replay_cost_aggregate_member=9", "replay_cost_issue=0"}));
  // query_rows joins a row's columns with '|', as the expected "supported|3" shows; ORDER BY 1
  // fixes the row order so the vector compare is stable.
  EXPECT_EQ(query_rows(out, "SELECT support_status, COUNT(*) FROM quillmoth_replay_cost_unit GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"supported|3", "unsupported|2"}));
  // gemm_kernel on stream 7 occurs twice, once in each of two replay units, so both counts are 2.
  EXPECT_EQ(query_rows(out, "SELECT member_occurrence_count, replay_unit_count FROM quillmoth_replay_cost_aggregate "
                            "WHERE identity = 'gemm_kernel' AND stream_id = 7"),
            (std::vector<std::string>{"2|2"}));

  // Every replay's copy has one identity, so the copy of stream 7 is one
  // aggregate across the replays and every domain reads as one body.
  EXPECT_EQ(query_rows(out, "SELECT support_status, supported_domain_count, rejected_domain_count, position_count "
                            "FROM quillmoth_replay_body_pattern_run"),
            (std::vector<std::string>{"supported|4|0|6"}));
  // The two memcpy aggregates have the same identity text and differ only by stream, so ORDER BY
  // stream_id decides which row is 2|2 and which is 1|1.
  EXPECT_EQ(query_rows(out, "SELECT identity, member_occurrence_count, replay_unit_count "
                            "FROM quillmoth_replay_cost_aggregate WHERE identity GLOB 'CudaMemcpy*' ORDER BY stream_id"),
            (std::vector<std::string>{"CudaMemcpy kind=1 bytes=4096|2|2", "CudaMemcpy kind=1 bytes=4096|1|1"}));
  // An empty vector means no rows, which agrees with the run's rejected_domain_count of 0.
  EXPECT_EQ(query_rows(out, "SELECT domain_id FROM quillmoth_replay_body_pattern_domain "
                            "WHERE support_status = 'rejected'"),
            (std::vector<std::string>{}));
  // A supported run leaves the pattern issue table empty.
  EXPECT_EQ(query_rows(out, "SELECT issue_id, domain_id, code FROM quillmoth_replay_body_pattern_issue"),
            (std::vector<std::string>{}));

  // The member views reach the launches' members and their event sources.
  EXPECT_EQ(query_rows(out, "SELECT DISTINCT domain_id, identity, COUNT(*) FROM quillmoth_v_replay_body_pattern_member "
                            "WHERE pattern_id GLOB '*-pattern-1' GROUP BY domain_id ORDER BY domain_id"),
            (std::vector<std::string>{"replay-body-domain-0|gemm_kernel|2", "replay-body-domain-1|softmax_kernel|2",
                                      "replay-body-domain-2|gemm_kernel|1", "replay-body-domain-3|softmax_kernel|1"}));
  // 6 distinct kernel members plus 3 memcpy members gives the 9 rows of
  // quillmoth_replay_cost_member counted above.
  EXPECT_EQ(query_rows(out, "SELECT source_table, COUNT(DISTINCT member_id) "
                            "FROM quillmoth_v_replay_body_pattern_source_locator GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"CUPTI_ACTIVITY_KIND_KERNEL|6", "CUPTI_ACTIVITY_KIND_MEMCPY|3"}));
}

// Each sample lists the expected rows of four queries; an empty vector expects an empty table.
TEST(ReplaySidecarStages, NsightSamples) {
  struct Case {
    const char* sample;
    std::vector<std::string> cost_units;
    std::vector<std::string> cost_issues;
    std::vector<std::string> run;
    std::vector<std::string> issues;
  };
  // The first sample has no replay units, so the unit table is empty and both stages report
  // no_replay_units; the second has two units that are both empty, so no aggregates form and the
  // body stage reports no_replay_cost_aggregates with 0 positions.
  const std::vector<Case> cases = {
      {"nsys/gaussian-elimination.sqlite",
       {},
       {"replay-cost-issue-0|0|0|no_replay_units|-1|NULL|input contains no exact replay-unit occurrences"},
       {"unsupported|no_replay_units|0"},
       {"replay-body-pattern-issue-0|NULL|no_replay_units|replay-body pattern recovery has no supported domain"}},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite",
       {"replay-cost-unit-0|unsupported|empty_replay_unit", "replay-cost-unit-1|unsupported|empty_replay_unit"},
       {},
       {"unsupported|no_replay_cost_aggregates|0"},
       {"replay-body-pattern-issue-0|NULL|no_replay_cost_aggregates|replay-body pattern recovery has no supported "
        "domain"}},
  };
  // absent records each sample that copy cannot find; copy returns nullopt for it.
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const testing::TempDir dir;
    const std::optional<std::string> input = absent.copy(dir, c.sample);
    // A missing sample skips only its own case, so the samples that are present are still checked.
    if (!input) continue;
    const std::string out = write_replay_stages(dir, *input);
    EXPECT_EQ(query_rows(out, "SELECT cost_unit_id, support_status, reason_codes FROM quillmoth_replay_cost_unit"),
              c.cost_units);
    EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_issue"), c.cost_issues);
    EXPECT_EQ(query_rows(out, "SELECT support_status, reason_codes, position_count "
                              "FROM quillmoth_replay_body_pattern_run"),
              c.run);
    // ifnull turns the NULL domain_id of the run-wide issue into the text NULL so it can be
    // compared as a string.
    EXPECT_EQ(query_rows(out, "SELECT issue_id, ifnull(domain_id, 'NULL'), code, detail "
                              "FROM quillmoth_replay_body_pattern_issue"),
              c.issues);
  }
  // The skip comes after the loop so every present sample is checked first; any absent one marks
  // the whole test skipped and lists its name.
  if (!absent.names().empty()) GTEST_SKIP() << "samples absent from ../shared/samples:" << absent.names();
}

// Each view scans one table and finds every joined row through an index
// (SQLite's automatic index included), so no view reads a table once per row.
TEST(ReplaySidecarStages, ViewsScanOnlyTheirDrivingTable) {
  const testing::TempDir dir;
  const std::string out = write_replay_stages(dir, testing::fixture_db(dir, "nsys_cuda_graph"));
  for (const char* view :
       {"quillmoth_v_replay_body_pattern", "quillmoth_v_replay_body_pattern_position",
        "quillmoth_v_replay_body_pattern_member", "quillmoth_v_replay_body_pattern_source_locator",
        "quillmoth_v_replay_body_position_definition", "quillmoth_v_replay_body_position_occurrence",
        "quillmoth_v_replay_body_position_direct_member"}) {
    std::string plan;
    int scans = 0;
    // EXPLAIN QUERY PLAN returns one row per plan step, and the last '|' column is the step's
    // detail text.
    for (const std::string& row : query_rows(out, std::string("EXPLAIN QUERY PLAN SELECT * FROM ") + view)) {
      const std::string detail = row.substr(row.rfind('|') + 1);
      plan += detail + "\n";
      // Only full SCAN steps count; index lookups show up as SEARCH and are not counted, and a
      // SCAN of the view itself is left out, so exactly one scan means one driving table.
      if (detail.starts_with("SCAN ") && detail != std::string("SCAN ") + view) ++scans;
    }
    // On failure the whole plan is printed to show which table was scanned again.
    EXPECT_EQ(scans, 1) << view << "\n" << plan;
  }
}

}  // namespace
}  // namespace quillmoth
