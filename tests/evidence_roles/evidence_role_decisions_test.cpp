/*
 * Tests build_evidence_role_rows, which gives every trace event of a profile one decision with a
 * role, a rule, a support state, a reason, its placements and any issues. Each case assembles a
 * small profile with ProfileBuilder and starts from run_evidence_config, which the case may
 * change. seen_decision then reduces the decision to comparable fields. Further tests cover the
 * cell text of one decision row, the sharing of classifications, the check on auxiliary event ids,
 * the errors an inconsistent profile raises, and a profile without events.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "evidence_roles/evidence_role_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::ProfileBuilder;
using testing::SeenDecision;

// Every expected decision lists this retained-event placement first, before any unit, anchor or
// link placement.
constexpr const char* kNormalized = ":normalized_event_retained";

// N is the event's index in trace_events. In the two-unit case, two launch events come first, so
// the task's event is normalized(2).
std::string normalized(std::uint32_t event) { return "normalized_event:event-" + std::to_string(event) + kNormalized; }

// A unit whose first and last anchors bound a protected interval.
void protect(ProfileBuilder& b, ReplayUnitId unit, AnchorId first, AnchorId last) {
  // The interval carries no unit id; the build pairs it with the unit whose anchor span has the
  // same first and last anchors. Without a matching span, the build throws "protected interval
  // identity is out of range".
  b.profile.set_replay_unit_anchor_span(unit, first, last);
  b.profile.protected_intervals.append({.kind = ProtectedIntervalKind::graph_replay_unit,
                                        .first_anchor_id = first,
                                        .last_anchor_id = last,
                                        .evidence_source_ref_id = b.source});
}

// One decision cascade case; shows is traced on failure so a mismatch names its case.
struct DecisionCase {
  const char* shows;
  // Builds the profile and returns the event whose decision is looked at.
  std::function<TraceEventId(ProfileBuilder&, AnchorWindows&)> build;
  // Applied after run_evidence_config, so a case changes only the switch it tests.
  std::function<void(EvidenceRoleConfig&)> configure;
  // Passed to the build as its auxiliary-evidence flag; the windows' aux_links matter only when it
  // is true.
  bool auxiliary;
  SeenDecision expected;
};

TEST(EvidenceRoleDecisions, CascadeCases) {
  const auto same = [](EvidenceRoleConfig&) {};
  const std::vector<DecisionCase> cases = {
      {"an event without a task that launches a replay unit is its protected boundary",
       [](ProfileBuilder& b, AnchorWindows&) {
         const TraceEventId launch = b.event(0, 1, 100, 200, "launch");
         b.replay_unit(launch);
         return launch;
       },
       same, false,
       {"protected_boundary", "system.protected_composite", "supported", "provider_composite_membership",
        {normalized(0), "replay_unit:replay-unit-0:typed_composite_membership"}, {}}},
      {"a task inside two units conflicts; each unit is followed by its protected interval",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The unit given a composition region is placed as exact membership, and the unit without
         // one as typed membership. Both launches span 0 to 1000, so the task at 100 to 200 lies
         // in both and conflicts.
         b.replay_unit(b.event(0, 1, 0, 1000), ReplayCompositionRegionId{0});
         const ReplayUnitId typed = b.replay_unit(b.event(0, 1, 0, 1000));
         // Only the typed unit gets a protected interval, so one interval placement follows
         // replay-unit-1 in the expected list.
         protect(b, typed, b.anchor(0, 100, 150), b.anchor(0, 150, 200));
         return b.profile.tasks.at(b.task(0, 100, 200, "KERNEL_AIVEC")).trace_event_id;
       },
       same, false,
       {"protected_boundary", "system.protected_composite", "conflict", "multiple_protected_composites",
        {normalized(2), "replay_unit:replay-unit-0:exact_composite_membership",
         "replay_unit:replay-unit-1:typed_composite_membership",
         "protected_interval:protected-interval-0@replay-unit-1:generic_discovery_no_cross_boundary"},
        {"multiple_protected_composites:conflict:replay-unit-0,replay-unit-1"}}},
      {"a body member of a typed unit's launch, inside its window, is an exact member of the unit",
       [](ProfileBuilder& b, AnchorWindows&) {
         // Unit, occurrence, body, body member and task are chained through ids; this chain makes
         // the unit membership exact without a composition region.
         const ReplayUnitId unit = b.replay_unit(b.event(0, 1, 0, 1000));
         const TaskId task = b.task(0, 100, 200, "KERNEL_AIVEC");
         const GraphLaunchOccurrenceId occurrence = b.append_occurrence({.source_ref_id = b.source});
         b.profile.replay_unit_launch_members.append({.replay_unit_id = unit, .graph_launch_occurrence_id = occurrence});
         const GraphLaunchBodyId body = b.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = occurrence});
         b.profile.graph_launch_body_members.append({.graph_launch_body_id = body, .task_id = task});
         return b.profile.tasks.at(task).trace_event_id;
       },
       same, false,
       {"protected_boundary", "system.protected_composite", "supported", "provider_composite_membership",
        {normalized(1), "replay_unit:replay-unit-0:exact_composite_membership",
         "graph_body_member:graph-body-member-0:exact_graph_body_membership"},
        {}}},
      {"with both replay switches off a task inside a unit is decided by the task rules",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The unit still covers the task, but with protected replay off no replay placement is
         // listed, and the kernel rule and the task's direct anchor decide the role.
         b.replay_unit(b.event(0, 1, 0, 1000));
         const TraceEventId e = b.profile.tasks.at(b.task(0, 100, 200, "KERNEL_AIVEC")).trace_event_id;
         b.anchor(0, 100, 200, e);
         return e;
       },
       [](EvidenceRoleConfig& c) { c.protected_replay_default = false; }, false,
       {"anchor", "ascend.compute.kernel_aivec", "supported", "matched_positive_rule",
        {normalized(1), "anchor:anchor-0:direct_event_anchor"}, {}}},
      {"a non-canonical reconciled member inside a unit ends as reconciliation, unit placements first",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The canonical task at 100 to 300 holds anchor-0. The member at 150 to 250 has no anchor
         // of its own and is placed through the reconciled decision.
         b.replay_unit(b.event(0, 1, 0, 1000));
         const TraceEventId canonical = b.profile.tasks.at(b.task(0, 100, 300, "KERNEL_AIVEC")).trace_event_id;
         b.anchor(0, 100, 300, canonical);
         const TaskId member = b.task(0, 150, 250, "KERNEL_AIVEC");
         const TraceEventId e = b.profile.tasks.at(member).trace_event_id;
         // Decision 0 names the canonical event, and the member row ties the member task to that
         // decision, giving "reconciliation-decision-0@anchor-0".
         b.profile.event_reconciliation.decisions.push_back(
             {.status = ReconciliationStatus::reconciled, .canonical_event_id = canonical});
         b.profile.event_reconciliation.members.push_back(
             {.task_id = member, .event_id = e, .member_role = ReconciliationMemberRole::timing_envelope});
         return e;
       },
       same, false,
       {"anchor", "system.event_reconciliation", "supported", "represented_by_reconciled_canonical_anchor",
        {normalized(2), "replay_unit:replay-unit-0:typed_composite_membership",
         "reconciliation_member:reconciliation-decision-0@anchor-0:timing_envelope_for_canonical_anchor"},
        {}}},
      {"an event with two anchors conflicts and is no orphan",
       [](ProfileBuilder& b, AnchorWindows&) {
         // Two anchors on one event give one conflict issue listing both anchors, and no orphan
         // issue.
         const TraceEventId e = b.profile.tasks.at(b.task(0, 100, 200, "KERNEL_AIVEC")).trace_event_id;
         b.anchor(0, 100, 150, e);
         b.anchor(0, 150, 200, e);
         return e;
       },
       same, false,
       {"anchor", "ascend.compute.kernel_aivec", "conflict", "multiple_direct_anchors",
        {normalized(0), "anchor:anchor-0:direct_event_anchor", "anchor:anchor-1:direct_event_anchor"},
        {"multiple_direct_anchors:conflict:anchor-0,anchor-1"}}},
      {"an anchor task without anchor, body member or reconciliation is an orphan",
       [](ProfileBuilder& b, AnchorWindows&) { return b.profile.tasks.at(b.task(0, 100, 200, "KERNEL_AIVEC")).trace_event_id; },
       same, false,
       {"anchor", "ascend.compute.kernel_aivec", "orphan", "identity_event_without_anchor", {normalized(0)},
        {"identity_event_without_anchor:orphan:event-0"}}},
      {"without auxiliary evidence an auxiliary task stays as classified",
       [](ProfileBuilder& b, AnchorWindows&) { return b.profile.tasks.at(b.task(0, 100, 200, "MEMCPY_ASYNC")).trace_event_id; },
       same, false,
       {"auxiliary", "ascend.data_move.memcpy_async", "supported", "matched_positive_rule", {normalized(0)}, {}}},
      {"with auxiliary evidence an auxiliary task without a link is retained unplaced",
       [](ProfileBuilder& b, AnchorWindows&) { return b.profile.tasks.at(b.task(0, 100, 200, "MEMCPY_ASYNC")).trace_event_id; },
       same, true,
       {"auxiliary", "ascend.data_move.memcpy_async", "retained_unplaced", "omitted_event_without_auxiliary_link",
        {normalized(0)}, {"omitted_event_without_auxiliary_link:retained_unplaced:event-0"}}},
      {"a linked auxiliary task is placed by its link",
       [](ProfileBuilder& b, AnchorWindows& w) {
         // The memcpy task is created first, so its event is event-0; the kernel's anchor is
         // anchor-0. The link names both as text, and aux_order 1 appears as "aux-1" in the
         // placement id.
         const TraceEventId e = b.profile.tasks.at(b.task(0, 100, 200, "MEMCPY_ASYNC")).trace_event_id;
         b.anchor(0, 300, 400, b.profile.tasks.at(b.task(0, 300, 400, "KERNEL_AIVEC")).trace_event_id);
         w.aux_links.push_back({.anchor_id = "anchor-0", .aux_event_id = "event-0", .aux_order = 1});
         return e;
       },
       same, true,
       {"auxiliary", "ascend.data_move.memcpy_async", "supported", "matched_positive_rule",
        {normalized(0), "auxiliary_link:anchor-0/aux-1@anchor-0:retained_between_anchor_evidence"}, {}}},
      {"an excluded task type wins over communication anchors and the auxiliary filter",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The operation (event 0) and the task (event 1) share connection 7 and overlap, yet the
         // excluded task type decides, and neither an anchor nor an auxiliary result is reached.
         const TraceEventId op = b.profile.communication_ops.at(b.communication(0, 100, 200, 7)).trace_event_id;
         b.anchor(0, 100, 200, op);
         return b.profile.tasks.at(b.task(0, 120, 180, "KERNEL_AIVEC", nullptr, 7)).trace_event_id;
       },
       [](EvidenceRoleConfig& c) { c.excluded_task_types = {"KERNEL_AIVEC"}; }, false,
       {"auxiliary", "system.analysis_config_exclusion", "supported", "explicit_analysis_config_exclusion",
        {normalized(1)}, {}}},
      {"but a replay switch keeps a protected composite ahead of the exclusion",
       [](ProfileBuilder& b, AnchorWindows&) {
         // Same excluded type as the case above, but the default replay switch places the task in
         // the unit before the exclusion is checked.
         b.replay_unit(b.event(0, 1, 0, 1000));
         return b.profile.tasks.at(b.task(0, 120, 180, "KERNEL_AIVEC")).trace_event_id;
       },
       [](EvidenceRoleConfig& c) { c.excluded_task_types = {"KERNEL_AIVEC"}; }, false,
       {"protected_boundary", "system.protected_composite", "supported", "provider_composite_membership",
        {normalized(1), "replay_unit:replay-unit-0:typed_composite_membership"}, {}}},
      {"a task on a connection is represented by the overlapping operations' anchors, in text order",
       [](ProfileBuilder& b, AnchorWindows&) {
         // Nine anchors on device 1 come first so the operations' anchors become anchor-9 and
         // anchor-10. Compared as text, "anchor-10" sorts before "anchor-9", which is the order
         // the expected placements and issue use.
         for (int i = 0; i < 9; ++i) b.anchor(1, i, i + 1);
         b.anchor(0, 100, 150, b.profile.communication_ops.at(b.communication(0, 100, 150, 5)).trace_event_id);
         b.anchor(0, 150, 200, b.profile.communication_ops.at(b.communication(0, 150, 200, 5)).trace_event_id);
         b.communication(0, 500, 600, 5);  // does not overlap the task
         b.communication(1, 100, 200, 5);  // another device
         // Four operation events precede it, so the task's event is event 4.
         return b.profile.tasks.at(b.task(0, 120, 200, "KERNEL_AIVEC", nullptr, 5)).trace_event_id;
       },
       same, false,
       {"anchor", "system.communication_anchor", "conflict", "multiple_representative_communication_anchors",
        {normalized(4), "anchor:anchor-10:represented_by_communication_anchor",
         "anchor:anchor-9:represented_by_communication_anchor"},
        {"multiple_representative_communication_anchors:conflict:anchor-10,anchor-9"}}},
      {"a task starting where an operation on its connection ends is represented by it",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The operation ends at 150 and the task starts at 150; touching ends count as overlap
         // for representation.
         b.anchor(0, 100, 150, b.profile.communication_ops.at(b.communication(0, 100, 150, 5)).trace_event_id);
         return b.profile.tasks.at(b.task(0, 150, 200, "KERNEL_AIVEC", nullptr, 5)).trace_event_id;
       },
       same, false,
       {"anchor", "system.communication_anchor", "supported", "represented_by_communication_anchor",
        {normalized(1), "anchor:anchor-0:represented_by_communication_anchor"}, {}}},
      {"an operation's own event is a communication anchor placed by its own anchor",
       [](ProfileBuilder& b, AnchorWindows&) {
         // The operation's own event is placed by its direct anchor rather than as represented by
         // one.
         const TraceEventId op = b.profile.communication_ops.at(b.communication(0, 100, 150, 5)).trace_event_id;
         b.anchor(0, 100, 150, op);
         return op;
       },
       same, false,
       {"anchor", "system.communication_anchor", "supported", "represented_by_communication_anchor",
        {normalized(0), "anchor:anchor-0:direct_event_anchor"}, {}}},
      {"an event without a task that owns an anchor is an existing anchor",
       [](ProfileBuilder& b, AnchorWindows&) {
         // An event without a task whose only link is an anchor; its rule is the existing-anchor
         // one, not a task rule.
         const TraceEventId e = b.event(0, 1, 100, 200, "marker");
         b.anchor(0, 100, 200, e);
         return e;
       },
       same, false,
       {"anchor", "system.existing_event_anchor", "supported", "existing_anchor_membership",
        {normalized(0), "anchor:anchor-0:direct_event_anchor"}, {}}},
      {"an event without a task, anchor, unit or operation is unsupported",
       [](ProfileBuilder& b, AnchorWindows&) { return b.event(0, 1, 100, 200, "marker"); }, same, true,
       {"unsupported", "system.unsupported_event_kind", "unsupported", "event_not_projection_candidate",
        {normalized(0)}, {"event_not_projection_candidate:unsupported:event-0"}}},
      {"with the auxiliary filter off every remaining task is an anchor",
       [](ProfileBuilder& b, AnchorWindows&) {
         // A memcpy that would be auxiliary becomes an anchor once the filter is off, even with
         // auxiliary evidence on.
         const TraceEventId e = b.profile.tasks.at(b.task(0, 100, 200, "MEMCPY_ASYNC")).trace_event_id;
         b.anchor(0, 100, 200, e);
         return e;
       },
       [](EvidenceRoleConfig& c) { c.auxiliary_filter = false; }, true,
       {"anchor", "system.unfiltered_task_anchor", "supported", "auxiliary_filter_disabled",
        {normalized(0), "anchor:anchor-0:direct_event_anchor"}, {}}},
      {"two body members of one task conflict; both are placed in table order",
       [](ProfileBuilder& b, AnchorWindows&) {
         // Two member rows in one body point at the same task; without a unit link, no replay
         // placement appears, only both memberships in row order.
         const TaskId task = b.task(0, 100, 200, "KERNEL_AIVEC");
         const GraphLaunchOccurrenceId occurrence = b.append_occurrence({.source_ref_id = b.source});
         const GraphLaunchBodyId body = b.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = occurrence});
         b.profile.graph_launch_body_members.append({.graph_launch_body_id = body, .task_id = task});
         b.profile.graph_launch_body_members.append({.graph_launch_body_id = body, .task_id = task});
         return b.profile.tasks.at(task).trace_event_id;
       },
       same, false,
       {"anchor", "ascend.compute.kernel_aivec", "conflict", "multiple_graph_body_memberships",
        {normalized(0), "graph_body_member:graph-body-member-0:exact_graph_body_membership",
         "graph_body_member:graph-body-member-1:exact_graph_body_membership"},
        {"multiple_graph_body_memberships:conflict:graph-body-member-0,graph-body-member-1"}}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.shows);
    // A fresh builder and windows per case, so ids such as anchor-0 and event-0 restart for each
    // case.
    ProfileBuilder b;
    AnchorWindows windows;
    const TraceEventId event = c.build(b, windows);
    EvidenceRoleConfig config = testing::run_evidence_config();
    c.configure(config);
    // Database index 3 is passed so the rows carry a non-zero index; the windows are passed even
    // when the case adds no link.
    const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, config, 3, c.auxiliary, &windows);
    // One decision per trace event, whatever the cascade decides.
    ASSERT_EQ(rows.decisions.size(), b.profile.trace_events.size());
    EXPECT_EQ(testing::seen_decision(rows, event.value), c.expected);
  }
}

// The decision row of an event without a task: no task, no policy role, any
// provider, the policy's identity in every row.
TEST(EvidenceRoleDecisions, EventWithoutTaskCells) {
  ProfileBuilder b;
  // The launch event on device 4 is the only event, so decision 0 is its row.
  b.replay_unit(b.event(4, 1, 100, 250, "launch"));
  const EvidenceRoleConfig config = testing::run_evidence_config();
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, config, 3, false, nullptr);
  ASSERT_EQ(rows.decisions.size(), 1u);
  // The row carries index 3 and device 4, NULL where a task id would be, event-0, and provider
  // any. The final cells are 100, 250 and their duration, 250 - 100 = 150.
  const std::string expected = "role-decision-0\t3\t4\tNULL\tevent-0\t0\t\tany\t" + config.policy.policy_id + "\t" +
                               config.policy.policy_version + "\t" + config.policy.manifest_sha256 +
                               "\tNULL\tprotected_boundary\tsystem.protected_composite\tprotected_membership\t1\t0\t0"
                               "\tnot_applicable\tatomic_boundary\tsupported\tprovider_composite_membership"
                               "\tprovider_scope,source_domain\treplay_unit_membership\t\t\tretained_for_attribution"
                               "\tretained\tretained\tTASK\t1\t100\t250\t150";
  EXPECT_EQ(row_cells_text(evidence_role_decision_columns(), EvidenceRoleDecisionRef{&rows, &rows.decisions[0]}),
            expected);
}

// Tasks with the same source and names share one classification.
TEST(EvidenceRoleDecisions, OneClassificationPerDistinctKey) {
  ProfileBuilder b;
  // Three tasks with the same type and no name share one classification.
  for (int i = 0; i < 3; ++i) b.task(0, i * 10, i * 10 + 5, "KERNEL_AIVEC");
  // The same type with a name gives a separate key, and so its own classification.
  b.task(0, 40, 45, "KERNEL_AIVEC", "MatMul");
  b.task(0, 50, 55, "MEMCPY_ASYNC");
  b.task(0, 60, 65, "MEMCPY_ASYNC");
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
  EXPECT_EQ(rows.classifications.size(), 3u);
  // Classification indices follow first appearance in event order: three kernels 0, the named
  // kernel 1, and both memcpy tasks 2.
  const std::vector<std::uint32_t> expected = {0, 0, 0, 1, 2, 2};
  std::vector<std::uint32_t> seen;
  for (const EvidenceRoleDecision& d : rows.decisions) seen.push_back(d.classification);
  EXPECT_EQ(seen, expected);
}

TEST(EvidenceRoleDecisions, AuxiliaryEventIdsMustBeEventIdsOfTheProfile) {
  struct Case {
    const char* aux_event_id;
    bool accepted;
  };
  // The kernel task is event 0 and the memcpy task is event 1, so only "event-1" is accepted.
  // "event-2" names no event, and "event-4294967296" is past the 32-bit id range. Signs, spaces,
  // trailing text, an empty number and another prefix are all rejected with the same message.
  const Case cases[] = {
      {"event-1", true},          {"event-12abc", false},      {"event- 12", false}, {"event--1", false},
      {"event-+1", false},        {"event-4294967296", false}, {"event-", false},    {"event-2", false},
      {"anchor-3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aux_event_id);
    ProfileBuilder b;
    b.anchor(0, 300, 400, b.profile.tasks.at(b.task(0, 300, 400, "KERNEL_AIVEC")).trace_event_id);
    b.task(0, 100, 200, "MEMCPY_ASYNC");
    AnchorWindows windows;
    windows.aux_links.push_back({.anchor_id = "anchor-0", .aux_event_id = c.aux_event_id, .aux_order = 1});
    // The build runs inside message_of so a thrown message can be compared; "<no exception>" is
    // what it reports when the build does not throw.
    const std::string message = testing::message_of(
        [&] { build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, true, &windows); });
    EXPECT_EQ(message, c.accepted ? "<no exception>" : "evidence-role SQL: malformed auxiliary event id");
  }
}

TEST(EvidenceRoleDecisions, InconsistentProfilesStopTheBuild) {
  struct Case {
    const char* message;
    std::function<void(ProfileBuilder&)> spoil;
  };
  // Each case starts from one kernel task (task 0, event 0) and breaks one reference, and the
  // build must stop with that reference's message.
  const std::vector<Case> cases = {
      {"evidence-role SQL: TaskRow trace_event_id is out of range",
       [](ProfileBuilder& b) { b.task_on(TraceEventId{9}, "KERNEL_AIVEC"); }},
      {"evidence-role SQL: multiple tasks reference one normalized event",
       [](ProfileBuilder& b) { b.task_on(b.profile.tasks.at(TaskId{0}).trace_event_id, "KERNEL_AIVEC"); }},
      {"evidence-role SQL: communication event is out of range",
       [](ProfileBuilder& b) { b.communication_on(TraceEventId{}, 1); }},
      {"evidence-role SQL: replay launch membership is out of range",
       [](ProfileBuilder& b) { b.profile.replay_unit_launch_members.append({.replay_unit_id = ReplayUnitId{0}}); }},
      {"evidence-role SQL: graph body membership is out of range",
       [](ProfileBuilder& b) { b.profile.graph_launch_body_members.append({.task_id = TaskId{0}}); }},
      {"evidence-role SQL: ReplayUnit launch event is out of range",
       [](ProfileBuilder& b) { b.replay_unit(TraceEventId{}); }},
      {"evidence-role SQL: event source_ref_id is out of range",
       [](ProfileBuilder& b) {
         // Source 7 is appended directly to the events table, so no source row exists for it.
         b.profile.trace_events.append({.source_ref_id = SourceRefId{7}});
       }},
      {"evidence-role SQL: replay maps to multiple protected intervals",
       [](ProfileBuilder& b) {
         // The unit's span is a single anchor; protect adds one interval over it, and the second
         // interval with the same bounds makes the unit map to two.
         const ReplayUnitId unit = b.replay_unit(b.event(0, 1, 0, 10));
         const AnchorId a = b.anchor(0, 0, 5);
         protect(b, unit, a, a);
         b.profile.protected_intervals.append({.first_anchor_id = a, .last_anchor_id = a, .evidence_source_ref_id = b.source});
       }},
      {"evidence-role SQL: multiple replay units share anchor bounds",
       [](ProfileBuilder& b) {
         // Two units get the same one-anchor span, which the build refuses even without an
         // interval.
         const AnchorId a = b.anchor(0, 0, 5);
         b.profile.set_replay_unit_anchor_span(b.replay_unit(b.event(0, 1, 0, 10)), a, a);
         b.profile.set_replay_unit_anchor_span(b.replay_unit(b.event(0, 1, 0, 10)), a, a);
       }},
      {"evidence-role SQL: protected interval identity is out of range",
       [](ProfileBuilder& b) {
         // An interval over anchor 0 with no unit spanning anchor 0, so its unit cannot be found.
         b.profile.protected_intervals.append({.first_anchor_id = AnchorId{0}, .last_anchor_id = AnchorId{0},
                                               .evidence_source_ref_id = b.source});
       }},
      {"evidence-role SQL: AnchorRow replay_unit_id is out of range",
       [](ProfileBuilder& b) {
         // An anchor naming unit 0 while the profile holds no unit.
         AnchorRow row;
         row.replay_unit_id = ReplayUnitId{0};
         b.profile.anchors.append(row);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProfileBuilder b;
    b.task(0, 100, 200, "KERNEL_AIVEC");
    c.spoil(b);
    EXPECT_EQ(testing::message_of(
                  [&] { build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr); }),
              c.message);
  }
}

// A launch check that runs before the first event: a profile without events
// never reports it.
TEST(EvidenceRoleDecisions, UnitLaunchCheckNeedsEvents) {
  ProfileBuilder b;
  // Launch event 5 does not exist, yet with no events the build returns empty decisions instead of
  // throwing.
  b.replay_unit(TraceEventId{5});
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
  EXPECT_TRUE(rows.decisions.empty());
}

}  // namespace
}  // namespace quillmoth
