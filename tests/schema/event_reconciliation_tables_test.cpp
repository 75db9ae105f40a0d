/*
 * Tests write_event_reconciliation_tables, which writes a NativeIr's reconciliation policy, rules,
 * decisions and members into four sidecar tables, two indexes and a view, tagging decision and
 * member rows with the db_idx passed in. ReconciledProfile builds a small profile that the tests
 * read back through reconciliation_rows in a fixed table order. The tests cover the exact row
 * text, the view's joins against quillmoth_event and quillmoth_anchor, empty input, replacement by
 * a later call, rollback on an inconsistent member, and replacement of an older table layout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/native_ir.hpp"
#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::stored_columns;
using testing::TempDir;
using Role = ReconciliationMemberRole;
using Status = ReconciliationStatus;
using Reason = ReconciliationReason;
using RuleId = EventReconciliationRuleId;

// The largest uint32 value, used as the collective's stream; the member row prints it as
// 4294967295.
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;

// A hand-built Ascend profile: three tasks, one collective operation, and a
// reconciliation result with a reconciled decision (two tasks and the
// collective), an ambiguous one and one without members.
struct ReconciledProfile {
  // Declared first because default member initializers run in declaration order: each append below
  // needs p, and later ones use the ids returned by earlier ones.
  NativeIr p;
  SourceRefId task_source = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "/prof/it's.db",
      .source_table = "TASK",
  });
  SourceRefId comm_source = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "/prof/it's.db",
      .source_table = "COMMUNICATION_OP",
  });
  TraceEventId e0 = p.trace_events.append({
      .source_ref_id = task_source,
      .source_row_id = 11,
      .device_id = 1u,
      .stream_id = 5u,
      .start_ns = 100,
      .end_ns = 200,
  });
  TraceEventId e1 = p.trace_events.append({
      .source_ref_id = task_source,
      .source_row_id = 12,
      .device_id = 1u,
      .stream_id = 5u,
      .start_ns = 120,
      .end_ns = 180,
  });
  TraceEventId e2 = p.trace_events.append({
      .source_ref_id = comm_source,
      .source_row_id = -1,
      .device_id = 1u,
      .stream_id = kNoStream,
      .start_ns = 100,
      .end_ns = 210,
  });
  TraceEventId e3 = p.trace_events.append({
      .source_ref_id = task_source,
      .source_row_id = 13,
      .device_id = 2u,
      .stream_id = 6u,
      .start_ns = 300,
      .end_ns = 400,
  });
  // A negative raw task id passes through as -3, and connection 44 matches c0. Fields left unset,
  // here global_task_id and context_id, come out as NULL in the member row.
  TaskId t0 = p.tasks.append({.source_ref_id = task_source, .trace_event_id = e0, .task_id = -3, .connection_id = 44});
  TaskId t1 = p.tasks.append({
      .source_ref_id = task_source,
      .trace_event_id = e1,
      .task_id = 8,
      .global_task_id = 9,
      .context_id = 2,
  });
  TaskId t2 = p.tasks.append({
      .source_ref_id = task_source,
      .trace_event_id = e3,
      .task_id = 10,
      .global_task_id = 11,
      .connection_id = 12,
      .context_id = 13,
  });
  CommunicationOpId c0 = p.communication_ops.append({
      .source_ref_id = comm_source,
      .trace_event_id = e2,
      .connection_id = 44,
  });

  // Runs after every member initializer above, so all event, task and operation ids exist by now.
  ReconciledProfile() {
    // anchor-0 stands on e3; anchor-1 and anchor-2 both on e2.
    for (const TraceEventId event : {e3, e2, e2}) {
      // Anchors are numbered in append order, which yields the anchor-0, anchor-1 and anchor-2 ids
      // the expected rows use.
      AnchorRow anchor;
      anchor.source_ref_id = task_source;
      anchor.trace_event_id = event;
      p.anchors.append(anchor);
    }
    EventReconciliationPolicyRecord& policy = p.event_reconciliation.policy;
    policy.manifest_schema = "quillmoth.event-reconciliation-policy/v2";
    policy.policy_id = "reconcile";
    policy.policy_version = "3";
    policy.source_manifest = "/rules/reconcile.yaml";
    policy.manifest_sha256 = "abc123";
    policy.rules.push_back({"r.comm", 10, "ascend", "task+communication_op", "", 4294967295, 0, 0.5, "hcom",
                            "hcom_", "same_input", "/rules/reconcile.yaml", "abc123", 7, "collective"});
    // The second rule carries -1 and empty texts; the expected row shows -1 kept and each empty
    // text stored as an empty string, not NULL.
    policy.rules.push_back({"r.dup", -2, "ascend", "task", "KERNEL_AICORE", -1, 0, 0.0, "", "", "", "", "", 9, ""});

    // Rules by their position in the policy; the last decision names none.
    auto& decisions = p.event_reconciliation.decisions;
    // Decision 0 names rule 0, canonical event e2, the span 100 to 210 and 0.75. Its member count
    // in the output is 3, because members 0, 2 and 3 below name decision 0.
    decisions.push_back({0, RuleId{0}, Status::reconciled, Reason::unique_provider_observation_with_containing_task,
                         TaskId{}, e2, e2, 100, 210, 0.75});
    // Its span 1 to 2 and 0.5 are given but written as NULL, because the status is not reconciled.
    decisions.push_back({1, RuleId{1}, Status::ambiguous, Reason::non_unique_containment_candidates, TaskId{}, e3,
                         TraceEventId{}, 1, 2, 0.5});
    decisions.push_back({2, RuleId{}, Status::independent, Reason::missing_containing_task_peer, TaskId{},
                         TraceEventId{}, TraceEventId{}, 0, 0, 0});

    auto& members = p.event_reconciliation.members;
    // Members are written in push order, and member_order counts within each decision: decision
    // 0's members become 0, 1 and 2 for t0, c0 and t1. The member of decision 7 matches no
    // decision and adds to no member count.
    members.push_back({0, t0, e0, Role::semantic_detail, false, true, false, true, CommunicationOpId{}});
    members.push_back({1, t2, e3, Role::independent_candidate, true, true, true, true, CommunicationOpId{}});
    members.push_back({0, TaskId{}, e2, Role::timing_envelope, true, false, true, true, c0});
    members.push_back({0, t1, e1, Role::provider_detail, false, false, false, false, CommunicationOpId{}});
    members.push_back({7, t1, e1, Role::conflicting_candidate, false, false, false, true, CommunicationOpId{}});
  }
};

// Every row of the four tables, each prefixed by its table, in a fixed order, so a single
// comparison covers the whole write.
std::vector<std::string> reconciliation_rows(const std::string& path) {
  std::vector<std::string> rows;
  for (const char* table : {"policy", "rule", "decision", "member"}) {
    for (const std::string& row :
         query_rows(path, std::string("SELECT * FROM quillmoth_event_reconciliation_") + table + " ORDER BY rowid")) {
      rows.push_back(std::string(table) + ": " + row);
    }
  }
  return rows;
}

std::vector<std::string> schema_objects(const std::string& path) {
  return query_rows(path,
                    "SELECT type || ' ' || name FROM sqlite_schema WHERE name LIKE '%reconciliation%' ORDER BY name");
}

TEST(EventReconciliationTables, WritesPolicyRulesDecisionsAndMembers) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  const ReconciledProfile profile;
  write_event_reconciliation_tables(path, profile.p, 3);

  // The policy row ends with a default status and a description that the input record does not
  // hold, so the writer supplies them.
  EXPECT_EQ(reconciliation_rows(path),
            (std::vector<std::string>{
                "policy: reconcile|3|quillmoth.event-reconciliation-policy/v2|/rules/reconcile.yaml|abc123|"
                "independent|Sparse identity reconciliation for duplicate profiler observations; unmatched and "
                "uncertain events stay independent",
                "rule: reconcile|3|r.comm|10|ascend|task+communication_op||4294967295|0|0.5|hcom|hcom_|same_input|"
                "/rules/reconcile.yaml|abc123|7|collective",
                "rule: reconcile|3|r.dup|-2|ascend|task|KERNEL_AICORE|-1|0|0.0||||||9|",
                // Reconciled: canonical span, and the lower of the two anchors on e2.
                "decision: reconciliation-decision-0|3|reconcile|3|r.comm|reconciled|"
                "unique_provider_observation_with_containing_task|event-2|event-2|anchor-1|100|210|0.75|3",
                // Not reconciled: no span, though the canonical event and its anchor are named.
                "decision: reconciliation-decision-1|3|reconcile|3|r.dup|ambiguous|non_unique_containment_candidates|"
                "event-3|NULL|anchor-0|NULL|NULL|NULL|1",
                "decision: reconciliation-decision-2|3|reconcile|3||independent|missing_containing_task_peer|NULL|NULL|"
                "NULL|NULL|NULL|NULL|0",
                "member: reconciliation-decision-0|0|3|event-0|task|0|NULL|/prof/it's.db|TASK|11|1|5|-3|NULL|44|NULL|"
                "semantic_detail|0|1|0|1",
                "member: reconciliation-decision-1|0|3|event-3|task|2|NULL|/prof/it's.db|TASK|13|2|6|10|11|12|13|"
                "independent_candidate|1|1|1|1",
                // A collective: raw ids of tasks are NULL; the unsigned row key and stream print in full.
                "member: reconciliation-decision-0|1|3|event-2|communication_op|NULL|0|/prof/it's.db|"
                "COMMUNICATION_OP|18446744073709551615|1|4294967295|NULL|NULL|44|NULL|timing_envelope|1|0|1|1",
                "member: reconciliation-decision-0|2|3|event-1|task|1|NULL|/prof/it's.db|TASK|12|1|5|8|9|NULL|2|"
                "provider_detail|0|0|0|0",
                // A member of a decision that does not exist is still written.
                "member: reconciliation-decision-7|0|3|event-1|task|1|NULL|/prof/it's.db|TASK|12|1|5|8|9|NULL|2|"
                "conflicting_candidate|0|0|0|1",
            }));
  EXPECT_EQ(schema_objects(path),
            (std::vector<std::string>{
                "table quillmoth_event_reconciliation_decision", "table quillmoth_event_reconciliation_member",
                "table quillmoth_event_reconciliation_policy", "table quillmoth_event_reconciliation_rule",
                "index quillmoth_reconciliation_decision_status_idx", "index quillmoth_reconciliation_member_event_idx",
                "view quillmoth_v_event_reconciliation"}));
}

TEST(EventReconciliationTables, ViewJoinsMembersWithDecisionEventAndCanonicalAnchor) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  // Creates the main tables first so that quillmoth_event and quillmoth_anchor exist for the
  // inserts below.
  ensure_all_compatibility_tables(path);
  // Two event rows share the id event-2 but differ in db_idx. Only the db_idx 3 row
  // ("hcom_allReduce", 0.11) appears in the view, which shows that the join also matches db_idx.
  testing::create_db_from_sql(path,
                              "INSERT INTO quillmoth_event (event_id, db_idx, device_id, step_idx, source_table, "
                              "source_key, symbol, dur_us) VALUES ('event-2', 3, 1, 0, 'COMMUNICATION_OP', '0', "
                              "'hcom_allReduce', 0.11), ('event-2', 4, 1, 0, 'COMMUNICATION_OP', '0', 'other', 9);"
                              "INSERT INTO quillmoth_anchor (anchor_id, db_idx, device_id, anchor_idx, event_id, "
                              "step_idx, symbol, start_ns) VALUES ('anchor-1', 3, 1, 2, 'event-2', 0, 'AllReduce', 100);");
  const ReconciledProfile profile;
  write_event_reconciliation_tables(path, profile.p, 3);

  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM pragma_table_info('quillmoth_v_event_reconciliation')"),
            std::vector<std::string>{"40"});
  // Members whose event has no quillmoth_event row show NULL observed columns. Decision 1's
  // canonical anchor-0 has no anchor row, so its canonical columns are NULL. The decision-7 member
  // does not appear, and decision 2 has no members, so neither produces a row.
  EXPECT_EQ(query_rows(path,
                       "SELECT decision_id, member_order, status, observed_symbol, observed_dur_us, canonical_symbol, "
                       "canonical_anchor_start_ns FROM quillmoth_v_event_reconciliation ORDER BY decision_id, "
                       "member_order"),
            (std::vector<std::string>{
                "reconciliation-decision-0|0|reconciled|NULL|NULL|AllReduce|100",
                "reconciliation-decision-0|1|reconciled|hcom_allReduce|0.11|AllReduce|100",
                "reconciliation-decision-0|2|reconciled|NULL|NULL|AllReduce|100",
                "reconciliation-decision-1|0|ambiguous|NULL|NULL|NULL|NULL",
            }));
}

TEST(EventReconciliationTables, EmptyResultLeavesEmptyTablesWithIndexesAndView) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  const NativeIr empty;
  // With an empty policy id no policy row is written, so all four tables stay empty, while the two
  // indexes and the view are still created.
  write_event_reconciliation_tables(path, empty, 0);
  EXPECT_TRUE(reconciliation_rows(path).empty());
  EXPECT_EQ(schema_objects(path).size(), 7u);
}

TEST(EventReconciliationTables, EachCallReplacesTheRowsOfEveryInput) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  ReconciledProfile first;
  write_event_reconciliation_tables(path, first.p, 0);
  ReconciledProfile second;
  second.p.event_reconciliation.policy.policy_id.clear();
  // Only db_idx 1 remains afterwards, so a call clears every existing row, not just those of its
  // own db_idx.
  write_event_reconciliation_tables(path, second.p, 1);
  // Without a policy id no policy or rule row is written; decisions keep the empty id.
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_event_reconciliation_policy"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_event_reconciliation_rule"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(query_rows(path, "SELECT DISTINCT db_idx, policy_id FROM quillmoth_event_reconciliation_decision"),
            std::vector<std::string>{"1|"});
  EXPECT_EQ(query_rows(path, "SELECT DISTINCT db_idx FROM quillmoth_event_reconciliation_member"),
            std::vector<std::string>{"1"});
}

TEST(EventReconciliationTables, InconsistentMemberFailsAndLeavesTheTablesAsTheyWere) {
  struct Case {
    const char* what;
    EventReconciliationMember member;
    std::string message;
  };
  const ReconciledProfile base;
  // Each case adds one member that breaks a reference or the rule of exactly one observation.
  // There are 4 events, 3 tasks and 1 operation, so TraceEventId{4}, TaskId{3} and
  // CommunicationOpId{1} each lie just past their table.
  const std::vector<Case> cases = {
      {"no event", {0, base.t0, TraceEventId{}, Role::semantic_detail, false, false, false, true, CommunicationOpId{}},
       "event-reconciliation member references an invalid event"},
      {"event past the table", {0, base.t0, TraceEventId{4}, Role::semantic_detail, false, false, false, true,
                                CommunicationOpId{}},
       "event-reconciliation member references an invalid event"},
      {"task past the table", {0, TaskId{3}, base.e0, Role::semantic_detail, false, false, false, true,
                               CommunicationOpId{}},
       "event-reconciliation member references an invalid task"},
      {"operation past the table", {0, TaskId{}, base.e2, Role::semantic_detail, false, false, false, true,
                                    CommunicationOpId{1}},
       "event-reconciliation member references an invalid communication op"},
      {"both observations", {0, base.t0, base.e0, Role::semantic_detail, false, false, false, true, base.c0},
       "event-reconciliation member must reference exactly one typed observation"},
      {"neither observation", {0, TaskId{}, base.e0, Role::semantic_detail, false, false, false, true,
                               CommunicationOpId{}},
       "event-reconciliation member must reference exactly one typed observation"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("sidecar.db");
    // The snapshot is written with db_idx 0 and the failing call uses 5, so any partial write left
    // behind would show up as changed rows.
    write_event_reconciliation_tables(path, base.p, 0);
    const std::vector<std::string> rows = reconciliation_rows(path);
    ReconciledProfile broken;
    broken.p.event_reconciliation.members.push_back(c.member);
    EXPECT_EQ(message_of([&] { write_event_reconciliation_tables(path, broken.p, 5); }), c.message) << c.what;
    EXPECT_EQ(reconciliation_rows(path), rows) << c.what;
    EXPECT_EQ(schema_objects(path).size(), 7u) << c.what << ": the indexes and the view are restored";
  }
}

TEST(EventReconciliationTables, OlderLayoutIsDroppedAndRecreated) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "schema_stale_layout");
  // The stale fixture's reconciliation rule table has only 2 columns, and
  // ensure_all_compatibility_tables leaves it so.
  ensure_all_compatibility_tables(path);  // leaves the stored tables of the old layout in place
  const NativeIr empty;
  write_event_reconciliation_tables(path, empty, 0);
  EXPECT_TRUE(reconciliation_rows(path).empty()) << "the old rows are lost";
  // The writer drops the old tables and recreates them with the current column counts, 17 for
  // rules, 21 for members and 7 for the policy.
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_rule").size(), 17u);
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_member").size(), 21u);
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_policy").size(), 7u);
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM pragma_table_info('quillmoth_v_event_reconciliation')"),
            std::vector<std::string>{"40"});
}

}  // namespace
}  // namespace quillmoth
