// The seven replay cost tables as a user queries them: rows of a hand-made
// analysis, the empty profile, rewrites, rollbacks and the member view.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "replay/replay_cost_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Opens a read-write-create connection for each call and runs raw SQL on it. The tests use it to
// add a trigger or an extra table to the written database.
void exec_cost_sql(const std::string& path, const std::string& sql) {
  const SqliteConnection db(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, path, "no handle");
  exec_sqlite(db.handle(), sql, "test SQL: ");
}

// Counts rows in the seven quillmoth_replay_cost_ tables in a fixed order, each formatted as
// "name=N". This lets whole vectors be compared directly.
std::vector<std::string> cost_table_counts(const std::string& path) {
  std::vector<std::string> counts;
  for (const char* table : {"unit", "launch", "stream", "member", "aggregate", "aggregate_member", "issue"}) {
    const std::string name = std::string("quillmoth_replay_cost_") + table;
    counts.push_back(table + std::string("=") + query_rows(path, "SELECT COUNT(*) FROM " + name).front());
  }
  return counts;
}

// A profile of one replay unit launched on device 3 and one graph launch
// occurrence on device 5, with the analysis the writer is given for it.
struct HandMadeAnalysis {
  NativeIr profile;
  ExactReplayAnalysis analysis;

  // Trace event 0 is on device 3 and launches replay unit 0, so unit 0's rows show device 3. Trace
  // event 1 and graph launch occurrence 0 are on device 5, and the members and aggregate refer to
  // them.
  HandMadeAnalysis() {
    const SymbolId matmul = profile.symbols.intern("MatMul");
    const TraceEventId launch_event = profile.trace_events.append({.device_id = 3});
    profile.trace_events.append({.device_id = 5});
    profile.replay_units.append({.launch_trace_event_id = launch_event});
    profile.graph_launch_occurrences.append({.device_id = 5});

    // One of two launch members is resolved, and the unit row shows partial. Its two reason codes
    // are comma-joined into the last column.
    ReplayCostUnit partial{.replay_unit_id = ReplayUnitId{0},
                           .launch_member_count = 2,
                           .resolved_launch_count = 1,
                           .reason_codes = {"ambiguous_graph_launch_body", "missing_graph_launch_body"}};
    // This launch has no graph occurrence, so its row carries -1 ids and unclassified/unsupported.
    // It takes device 3 from its unit. The resolved launch below shows device 5 from its
    // occurrence.
    ReplayCostLaunch unresolved{.launch_member_id = ReplayUnitLaunchMemberId{4},
                                .reason_code = "missing_graph_launch_body"};
    ReplayCostLaunch resolved{.launch_member_id = ReplayUnitLaunchMemberId{5},
                              .member_order = 1,
                              .graph_launch_occurrence_id = GraphLaunchOccurrenceId{0},
                              .composition_slot_id = ReplayCompositionSlotId{2},
                              .slot_role = SlotRole::cuda_graph,
                              .slot_order = 1,
                              .replay_body_template_id = ReplayBodyTemplateId{0},
                              .body_id = GraphLaunchBodyId{6},
                              .supported = true,
                              .member_count = 3,
                              .task_sum_ns = 90,
                              .busy_union_ns = 80,
                              .envelope_ns = 100,
                              .compute_ns = 90};
    // This single stream entry becomes the only row of quillmoth_replay_cost_stream.
    resolved.streams.push_back({.stream_id = 7, .member_count = 3, .task_sum_ns = 90, .busy_union_ns = 80,
                                .compute_ns = 90});
    partial.launches = {unresolved, resolved};
    analysis.units.push_back(partial);
    // A unit the profile does not hold: device 0, no reasons.
    analysis.units.push_back({.replay_unit_id = ReplayUnitId{1}, .graph_template_id = GraphTemplateId{2}});

    // Three members are pushed from this one struct, changing only body_member_id, and for the
    // last one also identity. All of them share launch member 5, stream 7 and body 6.
    ReplayCostMember member{.replay_unit_id = ReplayUnitId{0},
                            .launch_member_id = ReplayUnitLaunchMemberId{5},
                            .composition_slot_id = ReplayCompositionSlotId{2},
                            .slot_role = SlotRole::cuda_graph,
                            .scheduled_work_share_supported = true,
                            .replay_body_template_id = ReplayBodyTemplateId{0},
                            .body_id = GraphLaunchBodyId{6},
                            .body_member_id = GraphLaunchBodyMemberId{10},
                            .device_id = 5,
                            .stream_id = 7,
                            .trace_event_id = TraceEventId{1},
                            .identity = matmul,
                            .raw_task_id = 900,
                            .start_ns = 110,
                            .end_ns = 140,
                            .duration_ns = 30,
                            .relative_start_ns = 10,
                            .relative_end_ns = 40,
                            .scheduled_work_share_ppm = 333333,
                            .scheduled_work_denominator_body_task_sum_ns = 90};
    analysis.members.push_back(member);
    // Member 11 has the same key and identity as member 10. Both are matched to the one aggregate,
    // as contributor orders 0 and 1.
    member.body_member_id = GraphLaunchBodyMemberId{11};
    analysis.members.push_back(member);
    // Its name is past the symbol table: no identity, no contributor row.
    member.body_member_id = GraphLaunchBodyMemberId{12};
    member.identity = SymbolId{};
    analysis.members.push_back(member);

    // Its key fields match members 10 and 11: device 5, cuda_graph, body template 0, stream 7 and
    // MatMul. The member_occurrence_count of 2 matches those two contributors.
    analysis.aggregates.push_back({.graph_template_id = GraphTemplateId{},
                                   .device_id = 5,
                                   .slot_role = SlotRole::cuda_graph,
                                   .replay_body_template_id = ReplayBodyTemplateId{0},
                                   .stream_id = 7,
                                   .identity = matmul,
                                   .member_occurrence_count = 2,
                                   .replay_unit_count = 1,
                                   .launch_member_count = 1,
                                   .duration_p25_ns = 30,
                                   .duration_median_ns = 30,
                                   .duration_p75_ns = 30});
    // Unit 7 is not in the profile, so this issue's device column is 0. The next issue names unit
    // 0 and gets device 3. Its default launch member id is written as NULL.
    analysis.add_issue("orphan_replay_launch_member", ReplayUnitId{7}, ReplayUnitLaunchMemberId{5}, "");
    analysis.add_issue("missing_graph_launch_body", ReplayUnitId{0}, ReplayUnitLaunchMemberId{}, "no body");
  }
};

// Database index 2 is passed and appears as the second column of every row. Rows are read in rowid
// order, which follows the order of the analysis vectors.
TEST(ReplayCostTables, HandMadeAnalysisRows) {
  const testing::TempDir dir;
  const std::string out = dir.file("cost.db");
  const HandMadeAnalysis in;
  write_replay_cost_tables(out, in.profile, in.analysis, 2);

  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_unit ORDER BY rowid"),
            (std::vector<std::string>{
                "replay-cost-unit-0|2|3|0|4294967295|2|1|partial|ambiguous_graph_launch_body,missing_graph_launch_body",
                "replay-cost-unit-1|2|0|1|2|0|0|unsupported|"}));
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_launch ORDER BY rowid"),
            (std::vector<std::string>{
                "graph-launch-4|replay-cost-unit-0|2|3|0|-1|-1|unclassified|0|-1|-1|unsupported|"
                "missing_graph_launch_body|0|0|0|0|0|0|0|0|4294967295",
                "graph-launch-5|replay-cost-unit-0|2|5|1|0|2|cuda_graph|1|0|6|supported||3|90|80|100|90|0|0|0|"
                "4294967295"}));
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_stream"),
            (std::vector<std::string>{"graph-launch-5|2|5|7|0|1|3|90|80|90|0|0"}));
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_member ORDER BY rowid"),
            (std::vector<std::string>{
                "graph-body-member-10|graph-launch-5|replay-cost-unit-0|2|5|2|cuda_graph|0|0|6|7|0|0|compute|event-1|"
                "MatMul|900|110|140|30|10|40|333333|1|90",
                "graph-body-member-11|graph-launch-5|replay-cost-unit-0|2|5|2|cuda_graph|0|0|6|7|0|0|compute|event-1|"
                "MatMul|900|110|140|30|10|40|333333|1|90",
                "graph-body-member-12|graph-launch-5|replay-cost-unit-0|2|5|2|cuda_graph|0|0|6|7|0|0|compute|event-1|"
                "|900|110|140|30|10|40|333333|1|90"}));
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_aggregate"),
            (std::vector<std::string>{"replay-cost-aggregate-0|2|5|4294967295|cuda_graph|role_collapsed|0|7|0|MatMul|"
                                      "compute|2|1|1|1|1|1|30|30|30|0|0|0"}));
  // Only members 10 and 11 get contributor rows. Member 12 has no identity and is left out.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_aggregate_member ORDER BY rowid"),
            (std::vector<std::string>{"replay-cost-aggregate-0|graph-body-member-10|2|5|0",
                                      "replay-cost-aggregate-0|graph-body-member-11|2|5|1"}));
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_issue ORDER BY rowid"),
            (std::vector<std::string>{"replay-cost-issue-0|2|0|orphan_replay_launch_member|7|graph-launch-5|",
                                      "replay-cost-issue-1|2|3|missing_graph_launch_body|0|NULL|no body"}));
}

// materialize_replay_costs runs the analysis itself. An empty profile yields no rows except one
// no_replay_units issue, whose unit column is -1 and whose launch column is NULL.
TEST(ReplayCostTables, ProfileWithoutReplayUnitsWritesOneIssue) {
  const testing::TempDir dir;
  const std::string out = dir.file("cost.db");
  const NativeIr profile;
  materialize_replay_costs(out, profile, 0);
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_cost_issue"),
            (std::vector<std::string>{
                "replay-cost-issue-0|0|0|no_replay_units|-1|NULL|input contains no exact replay-unit occurrences"}));
  EXPECT_EQ(cost_table_counts(out), (std::vector<std::string>{"unit=0", "launch=0", "stream=0", "member=0", "aggregate=0",
                                                         "aggregate_member=0", "issue=1"}));
}

// First writes the empty profile, then the hand-made analysis. The result must match the hand-made
// counts alone, so the earlier issue row is replaced rather than kept.
TEST(ReplayCostTables, RewriteReplacesRowsAndAFailedRewriteKeepsThem) {
  const testing::TempDir dir;
  const std::string out = dir.file("cost.db");
  const HandMadeAnalysis in;
  const NativeIr empty;
  materialize_replay_costs(out, empty, 0);
  write_replay_cost_tables(out, in.profile, in.analysis, 2);
  const std::vector<std::string> written = {"unit=2",      "launch=2",           "stream=1", "member=3",
                                            "aggregate=1", "aggregate_member=2", "issue=2"};
  EXPECT_EQ(cost_table_counts(out), written);

  // The contributor rows come after every other row but the issues: a
  // refusal there must take back the units, launches and members too.
  exec_cost_sql(out, "CREATE TRIGGER refuse BEFORE INSERT ON quillmoth_replay_cost_aggregate_member "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    materialize_replay_costs(out, empty, 0);  // no contributors: passes the trigger
    // Written with database index 4. Its contributor inserts hit the trigger, and the SqliteError
    // text is the "replay cost insert failed: " prefix plus the trigger's message.
    write_replay_cost_tables(out, in.profile, in.analysis, 4);
    ADD_FAILURE() << "the refused insert was not reported";
  } catch (const SqliteError& error) {
    EXPECT_STREQ(error.what(), "replay cost insert failed: refused");
  }
  // The counts equal those of the empty-profile write just before. The failed write left nothing
  // of its own behind.
  EXPECT_EQ(cost_table_counts(out), (std::vector<std::string>{"unit=0", "launch=0", "stream=0", "member=0",
                                                         "aggregate=0", "aggregate_member=0", "issue=1"}));
}

// After a good write, changing only member 1's task_ordinal to 9 leaves it without a matching
// aggregate. The second write throws std::logic_error, and the first write's contributors 0 and 1
// are still there.
TEST(ReplayCostTables, ContributorWithoutAggregateRollsBack) {
  const testing::TempDir dir;
  const std::string out = dir.file("cost.db");
  HandMadeAnalysis in;
  write_replay_cost_tables(out, in.profile, in.analysis, 2);
  in.analysis.members[1].task_ordinal = 9;
  try {
    write_replay_cost_tables(out, in.profile, in.analysis, 2);
    ADD_FAILURE() << "a contributor without aggregate was written";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "replay aggregate contributor has no aggregate");
  }
  EXPECT_EQ(query_rows(out, "SELECT group_concat(contributor_order) FROM quillmoth_replay_cost_aggregate_member"),
            (std::vector<std::string>{"0,1"}));
}

TEST(ReplayCostTables, UnopenableDatabaseIsReported) {
  const testing::TempDir dir;
  const NativeIr profile;
  try {
    materialize_replay_costs(dir.file("missing/cost.db"), profile, 0);
    ADD_FAILURE() << "opened a database in a missing folder";
  } catch (const SqliteError& error) {
    // The rfind(prefix, 0) == 0 check tests only that the message starts with the prefix. Whatever
    // follows is not compared.
    EXPECT_EQ(std::string(error.what()).rfind("failed to open replay cost database: ", 0), 0u) << error.what();
  }
}

// The member view joins each node occurrence's body members to their cost
// rows through the member index, never by scanning the members per row.
TEST(ReplayCostTables, NodeMemberViewFindsCostRowsByIndex) {
  const testing::TempDir dir;
  const std::string out = dir.file("cost.db");
  const HandMadeAnalysis in;
  write_replay_cost_tables(out, in.profile, in.analysis, 2);
  // A stand-in for the structural view the real one reads.
  exec_cost_sql(out, "CREATE TABLE quillmoth_v_node_graph_body_member (node_id TEXT, occurrence_idx INTEGER, view_name TEXT, "
            "coverage_kind TEXT, node_anchor_id TEXT, node_member_order INTEGER, node_slot_order INTEGER, "
            "member_id TEXT, db_idx INTEGER, device_id INTEGER, source_table TEXT, source_row_id INTEGER, "
            "graph_node_id INTEGER, original_graph_node_id INTEGER, evidence_level TEXT);"
            "INSERT INTO quillmoth_v_node_graph_body_member VALUES "
            "('node-1', 0, 'anchor_tree', 'self', 'anchor-4', 0, 1, 'graph-body-member-11', 2, 5, 'KERNEL', 8, 41, "
            "41, 'exact'),"
            "('node-2', 0, 'anchor_tree', 'descendant', 'anchor-4', 0, 1, 'graph-body-member-10', 2, 5, 'KERNEL', 9, "
            "40, 40, 'exact')");
  // The row mixes cost columns (duration 30, identity MatMul) with the structural row's
  // graph_node_id 41.
  EXPECT_EQ(query_rows(out, "SELECT node_id, member_id, duration_ns, identity, graph_node_id "
                            "FROM quillmoth_v_node_replay_cost_member"),
            (std::vector<std::string>{"node-1|graph-body-member-11|30|MatMul|41"}));
  // Concatenates the EXPLAIN QUERY PLAN rows, so the check below can search the plan for the index
  // name.
  std::string plan;
  for (const std::string& row :
       query_rows(out, "EXPLAIN QUERY PLAN SELECT * FROM quillmoth_v_node_replay_cost_member")) {
    plan += row + "\n";
  }
  EXPECT_NE(plan.find("idx_quillmoth_replay_cost_member_member"), std::string::npos) << plan;
}

}  // namespace
}  // namespace quillmoth
