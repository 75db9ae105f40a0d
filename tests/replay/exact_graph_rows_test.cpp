/*
 * Tests build_exact_graph_rows, which turns the replay tables of a NativeIr profile into launch
 * rows and body member rows for exact graph SQL. Each test builds a profile through ReplayProfile
 * (units, then launches with member bodies), may alter rows or add anchors, and calls the builder
 * with a source kind and a db index. It then checks the resulting rows or the single error
 * message. Together the tests cover how launch identity is repeated onto members, row order,
 * provider choice, out-of-range policy codes, and every consistency check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/replay_test_profile.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::ReplayProfile;

// One replay unit with one launch at member order 0 whose body holds the two members of
// two_members(). Field order matters: unit and launch are initialized from p, which is declared
// first.
struct OneLaunch {
  ReplayProfile p;
  ReplayUnitId unit = p.unit();
  ReplayUnitLaunchMemberId launch = p.launch(unit, 0, ReplayProfile::two_members());
};

// Appends an anchor keyed only by unit and launch member, so the builder can attach it to that
// launch. Its other fields keep their defaults.
void add_launch_anchor(NativeIr& profile, ReplayUnitId unit, ReplayUnitLaunchMemberId member) {
  AnchorRow anchor{.replay_unit_id = unit, .replay_member_id = member};
  profile.anchors.append(anchor);
}

TEST(ExactGraphRows, ALaunchAndItsBodyMembersRepeatTheLaunchIdentity) {
  OneLaunch f;
  add_launch_anchor(f.p.profile, ReplayUnitId{}, f.launch);   // no unit: skipped
  add_launch_anchor(f.p.profile, ReplayUnitId{7}, f.launch);  // unit past the table: skipped
  // Only this third anchor is valid. It sits at index 2 of the anchors table, so anchor_id reads
  // "anchor-2": the skipped anchors still take up indexes.
  add_launch_anchor(f.p.profile, f.unit, f.launch);
  // The db index 3 given here is copied onto every launch row and every body member row.
  const ExactGraphRows rows = build_exact_graph_rows(f.p.profile, "ascend_sqlite_hot_path", 3);
  ASSERT_EQ(rows.launches.size(), 1u);
  const ExactGraphLaunchRow launch = rows.launches[0];
  EXPECT_EQ(launch.launch_id, "graph-launch-0");
  EXPECT_EQ(launch.db_idx, 3u);
  EXPECT_EQ(launch.graph_provider, "aclgraph");
  EXPECT_EQ(launch.graph_event_id, "event-0");
  EXPECT_EQ(launch.anchor_id, "anchor-2");
  EXPECT_EQ(launch.slot_order, 0);
  EXPECT_EQ(launch.correlation_id, "7");
  EXPECT_EQ(launch.match_policy, "notify_completion_adjacent");
  EXPECT_EQ(launch.association_policy, "record_model_id");
  EXPECT_EQ(launch.start_ns, 100);
  // Durations are reported in microseconds, so 0.3 here is 300 ns.
  EXPECT_DOUBLE_EQ(launch.dur_us, 0.3);
  EXPECT_EQ(launch.evidence_level, "exact_direct");

  ASSERT_EQ(rows.body_members.size(), 2u);
  // The second body member repeats the launch's identity: its launch id, db index, correlation and
  // match policy.
  const ExactGraphBodyMemberRow member = rows.body_members[1];
  EXPECT_EQ(member.member_id, "graph-body-member-1");
  EXPECT_EQ(member.launch_id, "graph-launch-0");
  EXPECT_EQ(member.db_idx, 3u);
  EXPECT_EQ(member.event_id, "event-2");
  EXPECT_EQ(member.task_id, 1u);
  EXPECT_EQ(member.task_ordinal, 1u);
  EXPECT_EQ(member.kind, "compute");
  EXPECT_EQ(member.source_table, "TASK");
  EXPECT_EQ(member.source_row_id, 12);
  EXPECT_EQ(member.raw_task_id, 501);
  EXPECT_EQ(member.start_ns, 210);
  // 0.09 µs is 90 ns from start 210. A later case moves this event's end to 209, before its start,
  // to make the duration negative.
  EXPECT_DOUBLE_EQ(member.dur_us, 0.09);
  EXPECT_EQ(member.correlation_id, "7");
  EXPECT_EQ(member.graph_node_id, 41);
  EXPECT_EQ(member.original_graph_node_id, -1);
  EXPECT_EQ(member.match_policy, "notify_completion_adjacent");
}

// Launches are added out of order across three units, one of which gets none. The rows must come
// out sorted by unit and then by member order.
TEST(ExactGraphRows, RowsFollowUnitsThenMemberOrderAndKeepEachLaunchsBody) {
  ReplayProfile p;
  const ReplayUnitId first = p.unit();
  const ReplayUnitId empty = p.unit();
  const ReplayUnitId second = p.unit();
  p.launch(second, 0, {{.start = 120, .end = 130}});
  p.launch(first, 2, ReplayProfile::two_members());
  p.launch(first, 0, {});  // a body without members: a launch row only
  p.launch(first, 1, {{.start = 150, .end = 160}});
  // Correlation 0 is still printed as "0", while the -1 set just below prints as an empty string.
  // Only negative correlations read as absent.
  p.profile.graph_launch_occurrences.at(GraphLaunchOccurrenceId{1}).correlation_id = 0;
  p.profile.graph_launch_occurrences.at(GraphLaunchOccurrenceId{3}).correlation_id = -1;
  const ExactGraphRows rows = build_exact_graph_rows(p.profile, "ascend_sqlite_hot_path", 0);
  std::vector<std::string> launches;
  for (const ExactGraphLaunchRow& row : rows.launches) {
    launches.push_back(row.launch_id + " unit " + std::to_string(row.replay_unit_id) + " order " +
                       std::to_string(row.member_order) + " corr '" + row.correlation_id + "' anchor '" +
                       row.anchor_id + "'");
  }
  // First unit (id 0) in member order: launch 2 (order 0), launch 3 (order 1), launch 1 (order 2).
  // The empty unit adds nothing. Unit 2 then gives launch 0.
  EXPECT_EQ(launches, (std::vector<std::string>{"graph-launch-2 unit 0 order 0 corr '7' anchor ''",
                                                "graph-launch-3 unit 0 order 1 corr '' anchor ''",
                                                "graph-launch-1 unit 0 order 2 corr '0' anchor ''",
                                                "graph-launch-0 unit 2 order 0 corr '7' anchor ''"}));
  std::vector<std::string> members;
  for (const ExactGraphBodyMemberRow& row : rows.body_members) {
    members.push_back(row.member_id + " of " + row.launch_id + " corr '" + row.correlation_id + "'");
  }
  // Member rows follow the order of their launches. Launch 2 has an empty body and adds none, and
  // launch 1 adds its two members in body order.
  EXPECT_EQ(members, (std::vector<std::string>{"graph-body-member-3 of graph-launch-3 corr ''",
                                               "graph-body-member-1 of graph-launch-1 corr '0'",
                                               "graph-body-member-2 of graph-launch-1 corr '0'",
                                               "graph-body-member-0 of graph-launch-0 corr '7'"}));
  (void)empty;
}

// The provider depends on the unit's source table paired with the source kind. ACLGRAPH and CUPTI
// graph-trace tables give fixed providers. CUDA_GRAPH_REPLAY_UNIT gives "cuda" under
// cuda_nsys_sqlite, but under hygon_sqlite it falls back to the source kind, as TASK does.
TEST(ExactGraphRows, TheProviderComesFromTheUnitSourceThenTheSourceKind) {
  struct Case {
    const char* table;
    const char* source_kind;
    const char* provider;
  };
  const std::vector<Case> cases = {
      {"ACLGRAPH_REPLAY_UNIT", "cuda_nsys_sqlite", "aclgraph"},
      {"CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite", "cuda"},
      {"CUPTI_ACTIVITY_KIND_GRAPH_TRACE", "hygon_sqlite", "cuda"},
      {"CUDA_GRAPH_REPLAY_UNIT", "hygon_sqlite", "hygon_sqlite"},
      {"TASK", "ascend_sqlite_hot_path", "ascend_sqlite_hot_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + std::string(" ") + c.source_kind);
    // The case's table is passed to ReplayProfile, and the expected provider follows from that
    // table together with the source kind.
    ReplayProfile p(c.table);
    p.launch(p.unit(), 0, ReplayProfile::two_members());
    const ExactGraphRows rows = build_exact_graph_rows(p.profile, c.source_kind, 0);
    EXPECT_EQ(rows.launches.at(0).graph_provider, c.provider);
    // Body member rows carry the same provider as their launch.
    EXPECT_EQ(rows.body_members.at(0).graph_provider, c.provider);
  }
}

TEST(ExactGraphRows, MatchAndAssociationCodesOutOfRangeReadAsUnmatchedAndNone) {
  OneLaunch f;
  GraphLaunchOccurrenceRow& occurrence = f.p.profile.graph_launch_occurrences.at(GraphLaunchOccurrenceId{0});
  // Code 4 lies past the last host match policy and reads as "unmatched". Code 0 on the next line
  // reads as "none".
  occurrence.host_match_policy = static_cast<HostMatchPolicy>(4);
  occurrence.identity_association = static_cast<IdentityAssociation>(0);
  const ExactGraphRows rows = build_exact_graph_rows(f.p.profile, "x", 0);
  EXPECT_EQ(rows.launches[0].match_policy, "unmatched");
  EXPECT_EQ(rows.launches[0].association_policy, "none");
  occurrence.host_match_policy = HostMatchPolicy::cuda_runtime_correlation;
  occurrence.identity_association = IdentityAssociation::cuda_graph_node_set;
  EXPECT_EQ(rows.body_members[0].match_policy, "cuda_runtime_correlation");
  EXPECT_EQ(rows.body_members[0].association_policy, "cuda_graph_node_set");
}

// Each change breaks exactly one rule. The whole call then fails, with no partial rows, and
// message_of captures a message that carries the "exact graph SQL: " prefix.
TEST(ExactGraphRows, EachInconsistencyFailsTheWholeCallWithItsMessage) {
  struct Case {
    std::function<void(ReplayProfile&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[](ReplayProfile& p) {
         // Two anchors naming the same unit and launch member form a duplicate that the builder
         // rejects.
         add_launch_anchor(p.profile, ReplayUnitId{0}, ReplayUnitLaunchMemberId{5});
         add_launch_anchor(p.profile, ReplayUnitId{0}, ReplayUnitLaunchMemberId{5});
       },
       "multiple anchors map to the same replay unit launch member"},
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).graph_template_id = GraphTemplateId{1}; },
       "ReplayUnitRow graph_template_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).source_ref_id = SourceRefId{}; },
       "ReplayUnitRow source_ref_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).launch_trace_event_id = TraceEventId{50}; },
       "ReplayUnitRow launch_trace_event_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).member_order = 1; },
       "ReplayUnit launch membership order is not contiguous"},
      {[](ReplayProfile& p) { p.launch(ReplayUnitId{0}, 0, {}); },
       "ReplayUnit launch membership order is not contiguous"},
      {[](ReplayProfile& p) {
         p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).graph_launch_occurrence_id =
             GraphLaunchOccurrenceId{4};
       },
       "ReplayUnitLaunchMemberRow occurrence id is out of range"},
      {[](ReplayProfile& p) {
         p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).replay_composition_slot_id =
             ReplayCompositionSlotId{};
       },
       "ReplayUnitLaunchMemberRow slot id is out of range"},
      {[](ReplayProfile& p) { p.profile.graph_launch_occurrences.at(GraphLaunchOccurrenceId{0}).end_ns = 99; },
       "GraphLaunchOccurrenceRow has a negative duration"},
      {[](ReplayProfile& p) {
         p.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = GraphLaunchOccurrenceId{0},
                                               .replay_body_template_id = ReplayBodyTemplateId{0}});
       },
       "exact launch occurrence has multiple bodies"},
      {[](ReplayProfile& p) {
         // Moving the only body to another occurrence leaves the launch's own occurrence without a
         // body.
         p.profile.graph_launch_bodies.at(GraphLaunchBodyId{0}).graph_launch_occurrence_id = GraphLaunchOccurrenceId{3};
       },
       "exact ReplayUnitLaunchMember occurrence has no body"},
      {[](ReplayProfile& p) {
         p.profile.graph_launch_bodies.at(GraphLaunchBodyId{0}).replay_body_template_id = ReplayBodyTemplateId{};
       },
       "GraphLaunchBodyRow replay_body_template_id is out of range"},
      {[](ReplayProfile& p) {
         p.profile.replay_composition_slots.at(ReplayCompositionSlotId{0}).replay_body_template_id =
             ReplayBodyTemplateId{2};
       },
       "ReplayCompositionSlotRow replay_body_template_id is out of range"},
      {[](ReplayProfile& p) {
         // A freshly appended template is in range but differs from the launch body's template, so
         // only the match check fails.
         p.profile.replay_composition_slots.at(ReplayCompositionSlotId{0}).replay_body_template_id =
             p.profile.replay_body_templates.append({});
       },
       "composition slot replay_body_template_id does not match the launch body template"},
      {[](ReplayProfile& p) { p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{1}).task_id = TaskId{}; },
       "GraphLaunchBodyMemberRow task id is out of range"},
      {[](ReplayProfile& p) { p.profile.tasks.at(TaskId{1}).trace_event_id = TraceEventId{9}; },
       "member task has no in-range trace event"},
      {[](ReplayProfile& p) { p.profile.trace_events.at(TraceEventId{2}).end_ns = 209; },
       "member trace event has a negative duration"},
      {[](ReplayProfile& p) { p.profile.tasks.at(TaskId{0}).source_ref_id = SourceRefId{2}; },
       "member task source_ref_id is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh fixture for each case keeps the changes from stacking.
    OneLaunch f;
    c.change(f.p);
    EXPECT_EQ(testing::message_of([&] { build_exact_graph_rows(f.p.profile, "ascend_sqlite_hot_path", 0); }),
              std::string("exact graph SQL: ") + c.message);
  }
}

// A unit with no launches produces no rows, but its own fields are still validated. Source ref 8
// is out of range and fails the call.
TEST(ExactGraphRows, UnitsWithoutLaunchesGiveNoRowsButAreStillChecked) {
  ReplayProfile p;
  p.unit();
  EXPECT_TRUE(build_exact_graph_rows(p.profile, "x", 0).launches.empty());
  p.profile.replay_units.at(ReplayUnitId{0}).source_ref_id = SourceRefId{8};
  EXPECT_EQ(testing::message_of([&] { build_exact_graph_rows(p.profile, "x", 0); }),
            "exact graph SQL: ReplayUnitRow source_ref_id is out of range");
}

}  // namespace
}  // namespace quillmoth
