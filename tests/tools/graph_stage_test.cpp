/*
 * Tests the graph stage in two ways: directly, through write_graph_stage_tables on in-memory
 * replay profiles, and through profile_dump with "--stages graph" on fixtures, a laid-out
 * two-graph input and real samples. The written files are checked by SQL. graph_table_counts and
 * the query tables compare row counts and chosen columns as '|'-joined strings, and missing
 * samples skip only their own case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "replay/replay_fixtures.hpp"
#include "replay/replay_test_profile.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/program_run.hpp"
#include "tools/dump_graph_stage.hpp"

namespace quillmoth {
namespace {

// Returns one row of five counts in a fixed order: replays, envelopes, regions, launches and body
// members. "1|2|0|1|2" therefore means one replay, two envelopes, no region, one launch and two
// body members.
std::vector<std::string> graph_table_counts(const std::string& path) {
  return testing::query_rows(path,
                             "SELECT (SELECT count(*) FROM quillmoth_cuda_graph_replay), "
                             "(SELECT count(*) FROM quillmoth_cuda_graph_envelope), "
                             "(SELECT count(*) FROM quillmoth_aclgraph_reconstruction_region), "
                             "(SELECT count(*) FROM quillmoth_graph_launch), "
                             "(SELECT count(*) FROM quillmoth_graph_body_member)");
}

// A rejected profile ends the stage with the builder's message before either
// family is touched.
TEST(GraphStage, ARejectedProfileLeavesTheGraphTablesAsTheyWere) {
  testing::ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  p.launch(unit, 0, testing::ReplayProfile::two_members());
  testing::TempDir dir;
  const std::string out = dir.file("out.db");
  // A first write of a valid profile (one launch with two members) fills both families, so the
  // later failure has rows it could disturb.
  tools::write_graph_stage_tables(out, p.profile, "ascend_sqlite_hot_path");
  ASSERT_EQ(graph_table_counts(out), std::vector<std::string>{"1|2|0|1|2"});

  p.launch(unit, 1, {{.start = 310, .end = 390}});
  // Links occurrence 1 to body template 0 a second time. That occurrence then has more than one
  // body, which the exact graph builder rejects.
  p.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = GraphLaunchOccurrenceId{1},
                                        .replay_body_template_id = ReplayBodyTemplateId{0}});
  // message_of runs the write and returns the text of the exception it throws, so the test pins
  // the builder's exact message.
  EXPECT_EQ(testing::message_of([&] { tools::write_graph_stage_tables(out, p.profile, "ascend_sqlite_hot_path"); }),
            "exact graph SQL: exact launch occurrence has multiple bodies");
  // The counts after the rejected write match the first write exactly: neither the replay family
  // nor the launch family was cleared or partly rewritten.
  EXPECT_EQ(graph_table_counts(out), std::vector<std::string>{"1|2|0|1|2"});
}

testing::ProgramRun run_graph_stage(const testing::TempDir& dir, const std::string& out, const std::string& input) {
  return testing::run_program(dir, QUILLMOTH_PROFILE_DUMP,
                              "--sidecar " + testing::shell_quote(out) + " --stages graph " + testing::shell_quote(input));
}

// What the graph tables of each profile hold, by query on the written file.
TEST(GraphStage, TablesHoldTheReplaysLaunchesAndRegions) {
  // Names without '/' are fixtures, which are always available; only sample paths can be absent
  // and skip their case.
  struct Case {
    const char* input;  // a fixture, "two_graphs" or a sample path
    std::map<std::string, std::vector<std::string>> queries;
  };
  const std::string counts =
      "SELECT (SELECT count(*) FROM quillmoth_cuda_graph_replay), (SELECT count(*) FROM quillmoth_graph_launch), "
      "(SELECT count(*) FROM quillmoth_graph_body_member), (SELECT count(*) FROM quillmoth_aclgraph_reconstruction_region)";
  const std::string launches =
      "SELECT graph_provider, correlation_id, count(*) FROM quillmoth_graph_launch GROUP BY 1, 2 ORDER BY 2";
  const std::string region_providers =
      "SELECT graph_provider, count(*) FROM quillmoth_aclgraph_reconstruction_region GROUP BY 1";
  // The graph-trace sample yields 2 replays with 3 envelopes between them, and no launch,
  // body-member or region rows, which is what its counts row "2|0|0|0" shows.
  const Case cases[] = {
      {"nsys_cuda_graph",
       {{launches, {"cuda|100|1", "cuda|101|1", "cuda|102|1"}},
        {region_providers, {"cuda|13"}},
        {"SELECT count(*), count(DISTINCT launch_id) FROM quillmoth_graph_body_member", {"9|3"}}}},
      {"two_graphs",
       {{counts, {"3|6|12|3"}},
        {"SELECT graph_kind, graph_id, graph_exec_id, json_extract(raw_json, '$.reconstruction') "
         "FROM quillmoth_cuda_graph_replay ORDER BY graph_event_idx",
         {"aclgraph_graph_replay|aclgraph-template-0|aclgraph-replay-unit-0|exact_replay_composition",
          "aclgraph_graph_replay|aclgraph-template-0|aclgraph-replay-unit-1|exact_replay_composition",
          "aclgraph_graph_replay|aclgraph-template-0|aclgraph-replay-unit-2|exact_replay_composition"}}}},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite",
       {{"SELECT graph_event_id, graph_kind, graph_id, graph_exec_id, enclosed_event_count, enclosed_kernel_count "
         "FROM quillmoth_cuda_graph_replay",
         {"event-39|cuda_graph_replay|4953213934188185027|native-graph-template-0|1|1",
          "event-40|cuda_graph_replay|4953213934188185027|native-graph-template-0|2|2"}},
        {"SELECT envelope_id, relation, stream_relation FROM quillmoth_cuda_graph_envelope ORDER BY envelope_idx",
         {"event-39-graph-envelope-1|time_overlap|cross_stream", "event-40-graph-envelope-2|time_overlap|cross_stream",
          "event-40-graph-envelope-3|time_overlap|same_stream"}},
        {"SELECT DISTINCT raw_json FROM quillmoth_cuda_graph_replay",
         {"{\"reconstruction\":\"graph_trace_interval_overlap\",\"graph_template_id\":0,"
          "\"body_sequence_hash\":4953213934188185027,\"capture_group_size\":0}"}},
        {counts, {"2|0|0|0"}}}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::TempDir dir;
    std::optional<std::string> input;
    const std::string name = c.input;
    if (name == "two_graphs") {
      input = testing::lay_out_aclgraph_two_graphs(dir);
    } else if (name.find('/') == std::string::npos) {
      input = testing::fixture_db(dir, name);
    } else {
      input = absent.copy(dir, name);
    }
    if (!input) continue;
    const std::string out = dir.file("out.db");
    const testing::ProgramRun run = run_graph_stage(dir, out, *input);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [sql, expected] : c.queries) EXPECT_EQ(testing::query_rows(out, sql), expected) << sql;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// With the events and anchors written too, every replay of the graph-trace
// export reaches the replay view.
TEST(GraphStage, GraphTraceReplaysReachTheReplayView) {
  // The replay view reads events and anchors as well as the graph tables, so all three stages are
  // written into the one sidecar.
  testing::TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(input, dir, "nsys/nsight-2025.5.2-graph-trace.sqlite");
  const std::string out = dir.file("out.db");
  const testing::ProgramRun run = testing::run_program(
      dir, QUILLMOTH_PROFILE_DUMP,
      "--sidecar " + testing::shell_quote(out) + " --stages events,graph,anchors " + testing::shell_quote(input));
  ASSERT_EQ(run.status, 0) << run.err;
  // Both replays of the export appear in the view with a symbol and an anchor index, so each one
  // found its event and its anchor.
  EXPECT_EQ(testing::query_rows(out, "SELECT graph_event_id, symbol, anchor_idx FROM quillmoth_v_cuda_graph_replay "
                                     "ORDER BY graph_event_id"),
            (std::vector<std::string>{"event-39|CudaGraphReplay T1|4", "event-40|CudaGraphReplay T1|5"}));
}

}  // namespace
}  // namespace quillmoth
