/*
 * Checks build_flat_anchors. It writes anchors, one token per anchor, replay-unit spans and
 * protected intervals into a profile, and returns a summary of what was kept and dropped. The
 * tests cover the task cascade, reconciliation of envelope and detail events, and exact replay
 * members named by slot role. They also cover the anchor order and its tie-breakers in
 * compare_flat_anchors, and the refusals raised before anything is written. A profile can be built
 * only once. The rule set is passed by reference and is completed in place when it arrives
 * unassembled.
 */
#include "anchors/flat_anchors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "rules/signal_classifier.hpp"
#include "anchors/task_signal_observation.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::plain_rule_set;
using testing::ProfileBuilder;
using testing::run_rule_set;

// Passed as the last task_on value of the envelope tasks below, where their detail tasks pass 0.
constexpr std::int64_t kGenericContext = 4294967295;

// Anchor kind by the trace event it anchors.
std::map<std::uint32_t, FlatAnchorKind> kinds_by_event(const NativeIr& profile) {
  std::map<std::uint32_t, FlatAnchorKind> kinds;
  // A later anchor on the same event would overwrite an earlier one in the map.
  for (const AnchorRow& anchor : profile.anchors) kinds[anchor.trace_event_id.value] = anchor.anchor_kind;
  return kinds;
}

std::string rule_of(const NativeIr& profile, const AnchorRow& anchor) {
  // Anchors store rule ids, and the anchor table turns them back into text.
  return profile.anchors.rule_text(anchor.symbol_rule_id);
}

// Tokens must copy the anchors one to one, in the same order. Ids and sequence index equal the
// position, and no token has a host runtime call. Anchors must be ordered by device, then start
// time, and equal starts are allowed.
void expect_tokens_mirror_anchors(const NativeIr& profile) {
  ASSERT_EQ(profile.tokens.size(), profile.anchors.size());
  for (std::size_t i = 0; i < profile.tokens.size(); ++i) {
    const TokenRow& token = profile.tokens[i];
    const AnchorRow& anchor = profile.anchors[i];
    EXPECT_EQ(token.token_id.value, i);
    EXPECT_EQ(token.anchor_id.value, i);
    EXPECT_EQ(token.sequence_index, i);
    EXPECT_EQ(token.symbol, anchor.symbol);
    EXPECT_EQ(token.device_id, anchor.device_id);
    EXPECT_EQ(token.start_ns, anchor.start_ns);
    EXPECT_EQ(token.end_ns, anchor.end_ns);
    EXPECT_FALSE(token.host_runtime_call_id.valid());
    if (i > 0) {
      const AnchorRow& before = profile.anchors[i - 1];
      EXPECT_TRUE(before.device_id < anchor.device_id ||
                  (before.device_id == anchor.device_id && before.start_ns <= anchor.start_ns))
          << "anchor " << i << " is out of device and time order";
    }
  }
}

// Under the program's switches every filter of the task cascade, each shown
// by one task, and which events stand for the work that is not anchored.
TEST(BuildFlatAnchors, TaskCascadeKeepsOnlyStructuralWork) {
  ProfileBuilder b;
  const auto event_of = [&](TaskId task) { return b.profile.tasks.at(task).trace_event_id.value; };
  const auto op_event = [&](CommunicationOpId op) { return b.profile.communication_ops.at(op).trace_event_id.value; };
  const TaskId keep = b.task(0, 0, 10, "KERNEL_AICORE", "Keep");
  const TaskId auxiliary = b.task(0, 20, 30, "MEMCPY_ASYNC");
  const TaskId transparent = b.task(0, 40, 50, "EVENT_RECORD");
  const TaskId unknown = b.task(0, 60, 70, "NEVER_SEEN_TYPE");
  const TaskId excluded_type = b.task(0, 80, 90, "KERNEL_AIVEC", "Vec");
  const CommunicationOpId all_reduce = b.communication(0, 100, 200, 7);
  // 150..160 lies inside the connection 7 operation on device 0, so it folds. Touching at 200
  // folds too. Another device, or a connection equal only in its low 32 bits, does not fold.
  const TaskId folded = b.task(0, 150, 160, "KERNEL_AICORE", "Folded", 7);
  const TaskId touching = b.task(0, 200, 210, "KERNEL_AICORE", "Touching", 7);
  const TaskId other_device = b.task(1, 150, 160, "KERNEL_AICORE", "OtherDevice", 7);
  const TaskId high_bits = b.task(0, 150, 160, "KERNEL_AICORE", "HighBits", 7 + (std::int64_t{1} << 32));
  // Connection -1 never folds, even though 350..360 lies inside this operation.
  const CommunicationOpId no_connection_op = b.communication(0, 300, 400, -1);
  const TaskId no_connection = b.task(0, 350, 360, "KERNEL_AICORE", "NoConnection", -1);
  // A long launch window with a short one nested inside it: an event after
  // the short one but inside the long one is covered.
  const TraceEventId long_launch = b.event(0, 9, 1000, 5000, "GraphA");
  // GraphB starts later than GraphA. A lookup that checked only the latest-started window would
  // miss that 3000..3100 lies inside GraphA.
  const TraceEventId short_launch = b.event(0, 9, 2000, 2500, "GraphB");
  b.replay_unit(long_launch);
  b.replay_unit(short_launch);
  const TaskId nested = b.task(0, 3000, 3100, "KERNEL_AICORE", "Nested");
  // Ends at 5001, one past GraphA's end, so it is not covered and stays an exec anchor.
  const TaskId sticking_out = b.task(0, 4900, 5001, "KERNEL_AICORE", "StickingOut");
  // An operation inside a launch window is dropped as well, not only tasks.
  const CommunicationOpId covered_op = b.communication(0, 1500, 1600, 9);
  // This event carries both a task and an operation. Only the operation's collective anchor is
  // kept for it.
  const TraceEventId shared = b.event(0, 2, 6000, 6100, "hcom_allReduce__1_0_1");
  const TaskId shared_task = b.task_on(shared, "KERNEL_AICORE", "SharedTask");
  const CommunicationOpId shared_op = b.communication_on(shared, 12);

  RulePolicySet rules = run_rule_set();
  // Only KERNEL_AIVEC matches a task here; the other type matches nothing in the profile.
  rules.excluded_task_types = {"KERNEL_AIVEC", "NOT_A_TYPE_OF_THIS_PROFILE"};
  const FlatAnchorBuildSummary summary = build_flat_anchors(b.profile, rules);

  const std::map<std::uint32_t, FlatAnchorKind> want = {
      {event_of(keep), FlatAnchorKind::exec},
      {event_of(unknown), FlatAnchorKind::exec},
      {op_event(all_reduce), FlatAnchorKind::collective},
      {event_of(other_device), FlatAnchorKind::exec},
      {event_of(high_bits), FlatAnchorKind::exec},
      {op_event(no_connection_op), FlatAnchorKind::collective},
      {event_of(no_connection), FlatAnchorKind::exec},
      {long_launch.value, FlatAnchorKind::graph_template},
      {short_launch.value, FlatAnchorKind::graph_template},
      {event_of(sticking_out), FlatAnchorKind::exec},
      {shared.value, FlatAnchorKind::collective},
  };
  EXPECT_EQ(kinds_by_event(b.profile), want);
  // These six are the ones counted in summary.excluded_tasks below. The covered operation is not a
  // task, so it is checked on its own.
  for (const TaskId dropped : {auxiliary, transparent, excluded_type, folded, touching, nested}) {
    EXPECT_EQ(kinds_by_event(b.profile).count(event_of(dropped)), 0u) << "task " << dropped.value;
  }
  EXPECT_EQ(kinds_by_event(b.profile).count(op_event(covered_op)), 0u);
  EXPECT_EQ(kinds_by_event(b.profile).at(op_event(shared_op)), FlatAnchorKind::collective)
      << "the operation stands for the task " << shared_task.value << " of its event";
  expect_tokens_mirror_anchors(b.profile);

  EXPECT_EQ(summary.label, "anchor_compute_collective_only");
  // 6 excluded tasks: auxiliary, transparent, excluded type, folded, touching and nested. The 11
  // tokens are 3 collective anchors (both operations and the shared event) plus 8 others. Those 8
  // are six exec anchors, including the unknown task, which is counted as unknown_anchor yet
  // anchored, and the two launches.
  EXPECT_EQ(summary.excluded_tasks, 6u);
  EXPECT_EQ(summary.auxiliary_tasks, 1u);
  EXPECT_EQ(summary.transparent_tasks, 1u);
  EXPECT_EQ(summary.unknown_anchor_tasks, 1u);
  EXPECT_EQ(summary.collective_anchors, 3u);
  EXPECT_EQ(summary.other_anchors, 8u);
  EXPECT_EQ(summary.tokens, 11u);
  EXPECT_EQ(summary.reconciliation_members_dropped, 0u);
  EXPECT_EQ(summary.signal_policy_id, rules.signal_policy.policy_id);
  EXPECT_EQ(summary.reconciliation_policy_id, rules.reconciliation_policy.policy_id);

  // Each unit without a composition spans its own anchor and has no
  // protected interval.
  EXPECT_TRUE(b.profile.protected_intervals.empty());
  for (const ReplayUnitRow& unit : b.profile.replay_units) {
    ASSERT_TRUE(unit.first_anchor_id.valid());
    EXPECT_EQ(unit.first_anchor_id, unit.last_anchor_id);
    EXPECT_EQ(b.profile.anchors.at(unit.first_anchor_id).trace_event_id, unit.launch_trace_event_id);
    EXPECT_EQ(b.profile.anchors.at(unit.first_anchor_id).replay_unit_id, unit.id);
  }
  // Building records in the profile the symbol normalization policy it used and the rule set's
  // reconciliation policy.
  EXPECT_FALSE(b.profile.symbol_normalization_policy.policy_id.empty());
  EXPECT_EQ(b.profile.event_reconciliation.policy.policy_id, rules.reconciliation_policy.policy_id);
}

// An AI Core kernel recorded as a timing envelope and as its operator detail
// becomes one anchor: the detail's event with the envelope's times. A group
// whose decision is not reconciled keeps every member.
TEST(BuildFlatAnchors, ReconciledPairIsOneAnchorWithCanonicalTimes) {
  ProfileBuilder b;
  const TraceEventId envelope = b.event(0, 2, 100, 300, "KERNEL_AICORE");
  const TraceEventId detail = b.event(0, 2, 110, 290, "MatMulV2");
  // Each group shares its own pair of values, 11 and 5 here and 12 and 6 below.
  b.task_on(envelope, "KERNEL_AICORE", nullptr, 11, 5, kGenericContext);
  b.task_on(detail, "KERNEL_AICORE", "MatMulV2", 11, 5, 0);
  // Two envelopes for one detail: ambiguous, all three stay.
  const TraceEventId first_envelope = b.event(0, 2, 1000, 1300, "KERNEL_AICORE");
  const TraceEventId second_envelope = b.event(0, 2, 1400, 1700, "KERNEL_AICORE");
  const TraceEventId lone_detail = b.event(0, 2, 1010, 1290, "Add");
  b.task_on(first_envelope, "KERNEL_AICORE", nullptr, 12, 6, kGenericContext);
  b.task_on(second_envelope, "KERNEL_AICORE", nullptr, 12, 6, kGenericContext);
  b.task_on(lone_detail, "KERNEL_AICORE", "Add", 12, 6, 0);

  RulePolicySet rules = run_rule_set();
  const FlatAnchorBuildSummary summary = build_flat_anchors(b.profile, rules);

  // Four anchors: the merged pair, then both envelopes and the lone detail of the ambiguous group.
  ASSERT_EQ(b.profile.anchors.size(), 4u);
  const AnchorRow& merged = b.profile.anchors[0];
  EXPECT_EQ(merged.trace_event_id, detail);
  EXPECT_EQ(merged.start_ns, 100);
  // The detail's own times were 110..290. The anchor and its token take the envelope's 100..300.
  EXPECT_EQ(merged.end_ns, 300);
  EXPECT_EQ(b.profile.tokens[0].start_ns, 100);
  std::vector<TraceEventId> rest;
  for (std::size_t i = 1; i < b.profile.anchors.size(); ++i) rest.push_back(b.profile.anchors[i].trace_event_id);
  // Ordered by start: 1000, 1010, then 1400.
  EXPECT_EQ(rest, (std::vector<TraceEventId>{first_envelope, lone_detail, second_envelope}));
  // Only the reconciled envelope is dropped. The ambiguous decision is counted but drops nothing.
  EXPECT_EQ(summary.reconciliation_members_dropped, 1u);
  EXPECT_EQ(summary.reconciliation_decisions, 2u);
}

// Symbols and kinds of exact replay members, with the unit's span and its
// protected interval; member anchors have no trace event of their own.
TEST(BuildFlatAnchors, ExactReplayMembersAreNamedBySlotRole) {
  struct Member {
    SlotRole role;
    std::uint32_t slot_index;
    const char* symbol;
    FlatAnchorKind kind;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
  };
  // A lone generic slot is named ACLG. With several, each name takes slot_index + 1, so slot 9
  // becomes ACLG10. Two layer members may share one slot and one name.
  const Case cases[] = {
      {"one generic slot is the graph", {{SlotRole::generic_slot, 0, "ACLG", FlatAnchorKind::graph_template}}},
      {"several generic slots are numbered from 1",
       {{SlotRole::generic_slot, 0, "ACLG1", FlatAnchorKind::graph_template},
        {SlotRole::generic_slot, 1, "ACLG2", FlatAnchorKind::graph_template},
        {SlotRole::generic_slot, 9, "ACLG10", FlatAnchorKind::graph_template}}},
      {"head, layers and tail",
       {{SlotRole::head, 0, "ACLH", FlatAnchorKind::graph_h},
        {SlotRole::layer, 1, "ACLL", FlatAnchorKind::graph_l},
        {SlotRole::layer, 1, "ACLL", FlatAnchorKind::graph_l},
        {SlotRole::tail, 2, "ACLT", FlatAnchorKind::graph_t}}},
      {"whole graphs", {{SlotRole::graph, 0, "ACLGraph", FlatAnchorKind::graph_template},
                        {SlotRole::cuda_graph, 1, "CUDAGraph", FlatAnchorKind::graph_template}}},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    // The unit gets its own source, so members can be seen to take the unit's source rather than
    // the profile's.
    const SourceRefId unit_source = b.profile.source_refs.append({
        .source_kind = "ascend_sqlite_hot_path",
        .source_path = "/p.db",
        .source_table = "derived",
    });
    // Before at 0 and After at 5000 bracket the members, so the members sit at anchors 1..n.
    b.task(0, 0, 10, "KERNEL_AICORE", "Before");
    // The launch is on stream 6. That stream is the fallback for members without a capture stream.
    const TraceEventId launch = b.event(0, 6, 100, 1000, "model_execute");
    // With a composition region the unit is exact: its members become anchors and its launch event
    // does not.
    const ReplayUnitId unit = b.replay_unit(launch, ReplayCompositionRegionId{0});
    b.profile.replay_units.at(unit).source_ref_id = unit_source;
    const StreamId capture_stream = b.profile.streams.append(b.source, 0u, 41);
    // Members appended in reverse order: member order, not table order, decides.
    for (std::size_t k = c.members.size(); k-- > 0;) {
      // Member k spans 100 + 100k to 190 + 100k, so member order and time order agree. For k = 2
      // that is 300..390.
      const std::int64_t start = 100 + static_cast<std::int64_t>(k) * 100;
      const ReplayUnitLaunchMemberId id =
          b.member(unit, static_cast<std::uint32_t>(k), c.members[k].role, c.members[k].slot_index, 0, start,
                   start + 90);
      // Only member 0's launch occurrence gets capture stream 41; the others fall back to stream
      // 6.
      if (k == 0) {
        const GraphLaunchOccurrenceId occurrence = b.profile.replay_unit_launch_members.at(id).graph_launch_occurrence_id;
        b.profile.graph_launch_occurrences.at(occurrence).capture_stream_id = capture_stream;
      }
    }
    b.task(0, 5000, 5010, "KERNEL_AICORE", "After");

    RulePolicySet rules = run_rule_set();
    build_flat_anchors(b.profile, rules);

    // Members plus the Before and After tasks; the launch event adds no anchor.
    ASSERT_EQ(b.profile.anchors.size(), c.members.size() + 2) << c.what;
    for (std::size_t k = 0; k < c.members.size(); ++k) {
      const AnchorRow& anchor = b.profile.anchors[k + 1];
      EXPECT_EQ(b.profile.symbols.at(anchor.symbol), c.members[k].symbol) << c.what << " member " << k;
      EXPECT_EQ(anchor.anchor_kind, c.members[k].kind) << c.what << " member " << k;
      EXPECT_EQ(anchor.observed_symbol, anchor.symbol) << c.what;
      EXPECT_EQ(anchor.observed_symbol_source, ObservedSymbolSource::analysis_replay_composition_slot) << c.what;
      EXPECT_EQ(rule_of(b.profile, anchor), "analysis.replay-composition-slot") << c.what;
      EXPECT_EQ(anchor.symbol_outcome, SymbolNormalizationOutcome::synthetic) << c.what;
      EXPECT_FALSE(anchor.trace_event_id.valid()) << c.what;
      ASSERT_TRUE(anchor.replay_member_id.valid()) << c.what;
      EXPECT_EQ(b.profile.replay_unit_launch_members.at(anchor.replay_member_id).member_order, k) << c.what;
      EXPECT_EQ(anchor.replay_unit_id, unit) << c.what;
      EXPECT_EQ(anchor.source_ref_id, unit_source) << c.what;
      EXPECT_EQ(anchor.stream_id, k == 0 ? 41u : 6u) << c.what << ": the capture stream, else the launch's";
      EXPECT_EQ(anchor.start_ns, 100 + static_cast<std::int64_t>(k) * 100) << c.what;
    }
    const ReplayUnitRow& row = b.profile.replay_units.at(unit);
    // The unit spans anchors 1..n. The protected interval covers the matching tokens and anchors,
    // with no_cross boundaries and the unit's source as evidence.
    EXPECT_EQ(row.first_anchor_id, AnchorId{1}) << c.what;
    EXPECT_EQ(row.last_anchor_id.value, c.members.size()) << c.what;
    ASSERT_EQ(b.profile.protected_intervals.size(), 1u) << c.what;
    const ProtectedIntervalRow& interval = b.profile.protected_intervals[0];
    EXPECT_EQ(interval.kind, ProtectedIntervalKind::graph_replay_unit);
    EXPECT_EQ(interval.boundary_policy, IntervalBoundaryPolicy::no_cross);
    EXPECT_EQ(interval.first_token_id, TokenId{1}) << c.what;
    EXPECT_EQ(interval.last_token_id.value, c.members.size()) << c.what;
    EXPECT_EQ(interval.first_anchor_id, row.first_anchor_id);
    EXPECT_EQ(interval.last_anchor_id, row.last_anchor_id);
    EXPECT_EQ(interval.evidence_source_ref_id, unit_source);
    expect_tokens_mirror_anchors(b.profile);
  }
}

// A unit without a composition is anchored on its launch event under the
// event's own name, or under no symbol when the event has none.
TEST(BuildFlatAnchors, ReplayUnitWithoutCompositionIsNamedByItsLaunch) {
  ProfileBuilder b;
  const ReplayUnitId named = b.replay_unit(b.event(0, 1, 100, 200, "cudaGraphLaunch"));
  const ReplayUnitId unnamed = b.replay_unit(b.event(0, 1, 300, 400));
  b.replay_unit(TraceEventId{});  // no launch event: no anchor, no span
  RulePolicySet rules = run_rule_set();
  build_flat_anchors(b.profile, rules);

  ASSERT_EQ(b.profile.anchors.size(), 2u);
  const AnchorRow& first = b.profile.anchors[0];
  EXPECT_EQ(b.profile.symbols.at(first.symbol), "cudaGraphLaunch");
  EXPECT_EQ(first.observed_symbol, first.symbol);
  EXPECT_EQ(first.observed_symbol_source, ObservedSymbolSource::trace_event_raw_name);
  EXPECT_EQ(rule_of(b.profile, first), "fallback.identity-preserve");
  EXPECT_EQ(first.symbol_outcome, SymbolNormalizationOutcome::identity);
  EXPECT_EQ(first.replay_unit_id, named);
  const AnchorRow& second = b.profile.anchors[1];
  // An event without a name leaves the symbol invalid. The anchor is still built and marked
  // unsupported.
  EXPECT_FALSE(second.symbol.valid());
  EXPECT_EQ(rule_of(b.profile, second), "fallback.missing-observed-symbol");
  EXPECT_EQ(second.symbol_outcome, SymbolNormalizationOutcome::unsupported);
  EXPECT_EQ(second.replay_unit_id, unnamed);
  // The unit without a launch event gets no anchor and keeps an invalid span.
  EXPECT_FALSE(b.profile.replay_units[2].first_anchor_id.valid());
  EXPECT_TRUE(b.profile.protected_intervals.empty());
}

TEST(BuildFlatAnchors, BrokenExactUnitsAreInternalFaults) {
  struct Case {
    const char* what;
    std::function<void(ProfileBuilder&, ReplayUnitId)> members;
    const char* message;
  };
  const Case cases[] = {
      {"no members", [](ProfileBuilder&, ReplayUnitId) {}, "exact ReplayUnit has no graph launch membership"},
      {"a gap in member order",
       [](ProfileBuilder& b, ReplayUnitId unit) {
         b.member(unit, 0, SlotRole::head, 0, 0, 100, 190);
         b.member(unit, 2, SlotRole::tail, 1, 0, 200, 290);
       },
       "exact ReplayUnit launch membership order is not contiguous"},
      {"an unclassified slot",
       [](ProfileBuilder& b, ReplayUnitId unit) { b.member(unit, 0, SlotRole::unclassified, 0, 0, 100, 190); },
       "exact ReplayUnit member has an unclassified slot role"},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    b.task(0, 0, 10, "KERNEL_AICORE", "K");
    // Each case gives an exact unit one flaw in its members. The K task means there would
    // otherwise be something to build.
    const ReplayUnitId unit = b.replay_unit(b.event(0, 1, 100, 1000, "model_execute"), ReplayCompositionRegionId{0});
    c.members(b, unit);
    RulePolicySet rules = run_rule_set();
    // A normal return is a failure here. The error must be a std::logic_error with exactly this
    // text.
    try {
      build_flat_anchors(b.profile, rules);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
    // Nothing is written on refusal: no anchors, no tokens and no unit span.
    EXPECT_TRUE(b.profile.anchors.empty() && b.profile.tokens.empty()) << c.what;
    EXPECT_FALSE(b.profile.replay_units.at(unit).first_anchor_id.valid()) << c.what;
  }
}

TEST(BuildFlatAnchors, BrokenLinksAreRefusedBeforeAnythingIsBuilt) {
  struct Case {
    const char* what;
    std::function<void(ProfileBuilder&)> breakage;
    const char* message;
  };
  const Case cases[] = {
      {"task without event", [](ProfileBuilder& b) { b.task_on(TraceEventId{}, "KERNEL_AICORE"); },
       "TaskRow trace_event_id is out of range"},
      {"task past the events", [](ProfileBuilder& b) { b.task_on(TraceEventId{99}, "KERNEL_AICORE"); },
       "TaskRow trace_event_id is out of range"},
      {"task without source",
       [](ProfileBuilder& b) {
         // SourceRefId{7} names no source row.
         b.profile.tasks.append({.source_ref_id = SourceRefId{7}, .trace_event_id = b.event(0, 1, 0, 1), .task_id = 1});
       },
       "TaskRow source_ref_id is out of range"},
      {"task of another source",
       [](ProfileBuilder& b) {
         const SourceRefId other = b.profile.source_refs.append({
             .source_kind = "ascend_sqlite_hot_path",
             .source_path = "/p.db",
             .source_table = "OTHER",
         });
         // The task's source differs from the source its event was built under.
         b.profile.tasks.append({.source_ref_id = other, .trace_event_id = b.event(0, 1, 0, 1), .task_id = 1});
       },
       "TaskRow and referenced TraceEventRow have different source_ref_id"},
      {"two tasks on one event",
       [](ProfileBuilder& b) {
         const TraceEventId e = b.event(0, 1, 0, 1);
         b.task_on(e, "KERNEL_AICORE");
         b.task_on(e, "KERNEL_AICORE");
       },
       "multiple TaskRows reference one TraceEventRow"},
      {"operation without event", [](ProfileBuilder& b) { b.communication_on(TraceEventId{}, 1); },
       "CommunicationOpRow trace_event_id is out of range"},
      {"operation without source",
       [](ProfileBuilder& b) { b.profile.communication_ops.append({
           .trace_event_id = b.event(0, 1, 0, 1),
           .connection_id = 1,
       }); },
       "CommunicationOpRow source_ref_id is out of range"},
      {"operation of another source",
       [](ProfileBuilder& b) {
         const SourceRefId other = b.profile.source_refs.append({
             .source_kind = "ascend_sqlite_hot_path",
             .source_path = "/p.db",
             .source_table = "OTHER",
         });
         b.profile.communication_ops.append({
             .source_ref_id = other,
             .trace_event_id = b.event(0, 1, 0, 1),
             .connection_id = 1,
         });
       },
       "CommunicationOpRow and referenced TraceEventRow have different source_ref_id"},
      {"two operations on one event",
       [](ProfileBuilder& b) {
         // Two operations on one event are refused, just as two tasks are.
         const TraceEventId e = b.event(0, 1, 0, 1);
         b.communication_on(e, 1);
         b.communication_on(e, 2);
       },
       "multiple CommunicationOpRows reference one TraceEventRow"},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    b.task(0, 0, 10, "KERNEL_AICORE", "K");
    c.breakage(b);
    RulePolicySet rules = run_rule_set();
    EXPECT_EQ(message_of([&] { build_flat_anchors(b.profile, rules); }), c.message) << c.what;
    // On refusal neither table is filled, and no policy is recorded in the profile.
    EXPECT_TRUE(b.profile.anchors.empty() && b.profile.tokens.empty()) << c.what;
    EXPECT_TRUE(b.profile.symbol_normalization_policy.policy_id.empty()) << c.what << ": refused before step 3";
  }

  // One event may be a task's and an operation's at once.
  ProfileBuilder b;
  const TraceEventId e = b.event(0, 1, 0, 1);
  // A task and an operation on the same event are accepted; only two of the same kind are refused.
  b.task_on(e, "KERNEL_AICORE");
  b.communication_on(e, 1);
  EXPECT_NO_THROW(validate_task_event_links(b.profile));
}

TEST(BuildFlatAnchors, EmptyProfileAndSecondCall) {
  ProfileBuilder empty;
  RulePolicySet rules = run_rule_set();
  const FlatAnchorBuildSummary summary = build_flat_anchors(empty.profile, rules);
  EXPECT_TRUE(empty.profile.anchors.empty() && empty.profile.tokens.empty());
  EXPECT_TRUE(empty.profile.protected_intervals.empty());
  EXPECT_EQ(summary.tokens, 0u);
  // Even an empty profile gets its symbol normalization policy recorded.
  EXPECT_FALSE(empty.profile.symbol_normalization_policy.policy_id.empty());

  ProfileBuilder b;
  b.task(0, 0, 10, "KERNEL_AICORE", "K");
  build_flat_anchors(b.profile, rules);
  ASSERT_EQ(b.profile.anchors.size(), 1u);
  // Marking both policies shows whether the refused second call writes anything before it refuses.
  b.profile.symbol_normalization_policy.policy_id = "left alone";
  b.profile.event_reconciliation.policy.policy_id = "left alone";
  // A fresh rule set is used, so the refusal comes from the filled tables alone.
  RulePolicySet again = run_rule_set();
  EXPECT_EQ(message_of([&] { build_flat_anchors(b.profile, again); }),
            "build_flat_anchors expects empty AnchorTable and TokenTable");
  EXPECT_EQ(b.profile.anchors.size(), 1u);
  EXPECT_EQ(b.profile.tokens.size(), 1u);
  EXPECT_EQ(b.profile.symbol_normalization_policy.policy_id, "left alone");
  EXPECT_EQ(b.profile.event_reconciliation.policy.policy_id, "left alone");
}

// Equal device, times and stream: collective, then graph template, then
// exec, then the exact members' graph_h.
TEST(BuildFlatAnchors, EqualTimedAnchorsSortByKind) {
  ProfileBuilder b;
  const TraceEventId exact_launch = b.event(0, 3, 100, 200, "model_execute");
  // The exact unit's launch gets no anchor; its head member is anchored as graph_h.
  const ReplayUnitId exact = b.replay_unit(exact_launch, ReplayCompositionRegionId{0});
  b.member(exact, 0, SlotRole::head, 0, 0, 100, 200);
  b.task(0, 100, 200, "KERNEL_AICORE", "Kernel", -1, 3);
  // A unit without composition is anchored on its own launch event as graph_template.
  b.replay_unit(b.event(0, 3, 100, 200, "GraphLaunch"));
  const TraceEventId op = b.event(0, 3, 100, 200, "hcom_allReduce__1_0_1");
  b.communication_on(op, 5);
  RulePolicySet rules = plain_rule_set();
  build_flat_anchors(b.profile, rules);
  std::vector<FlatAnchorKind> kinds;
  for (const AnchorRow& anchor : b.profile.anchors) kinds.push_back(anchor.anchor_kind);
  EXPECT_EQ(kinds, (std::vector<FlatAnchorKind>{FlatAnchorKind::collective, FlatAnchorKind::graph_template,
                                                FlatAnchorKind::exec, FlatAnchorKind::graph_h}));
}

// Equal in everything else, anchors follow their source rows, whatever order
// the rows were loaded in.
TEST(BuildFlatAnchors, EqualAnchorsFollowTheirSourceRows) {
  ProfileBuilder b;
  // next_row sets the source row id of the next task. The row 9 task is added first and the row 3
  // task second, yet row 3 sorts first.
  b.next_row = 9;
  const TaskId later_row = b.task(0, 100, 200, "KERNEL_AICORE", "Same");
  b.next_row = 3;
  const TaskId earlier_row = b.task(0, 100, 200, "KERNEL_AICORE", "Same");
  RulePolicySet rules = plain_rule_set();
  build_flat_anchors(b.profile, rules);
  ASSERT_EQ(b.profile.anchors.size(), 2u);
  EXPECT_EQ(b.profile.anchors[0].trace_event_id, b.profile.tasks.at(earlier_row).trace_event_id);
  EXPECT_EQ(b.profile.anchors[1].trace_event_id, b.profile.tasks.at(later_row).trace_event_id);
}

// Loaders mostly give tasks in time order, but any order must come out
// sorted: few ordered runs are merged, many are sorted outright.
TEST(BuildFlatAnchors, TasksInAnyOrderComeOutSorted) {
  struct Case {
    const char* what;
    std::function<std::int64_t(int)> start_of;
    std::function<std::uint32_t(int)> device_of;
  };
  // Alternating devices puts even i on device 0 and odd i on device 1, so all of device 0 comes
  // out first. The interleaved case gives starts 0, 20, ..., 380, then 5, 25, ..., 385: two
  // ascending runs.
  const Case cases[] = {
      {"ascending", [](int i) { return i * 10; }, [](int) { return 0u; }},
      {"descending: one run per task", [](int i) { return 1000 - i * 10; }, [](int) { return 0u; }},
      {"devices alternating", [](int i) { return i * 10; }, [](int i) { return static_cast<std::uint32_t>(i % 2); }},
      {"two interleaved ascending halves", [](int i) { return i < 20 ? i * 20 : (i - 20) * 20 + 5; },
       [](int) { return 0u; }},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    // 40 tasks of 3 ns each plus an operation at -100, which must come first on device 0: 41
    // anchors in all. Starts are distinct within each device, so strict order is checked.
    for (int i = 0; i < 40; ++i) b.task(c.device_of(i), c.start_of(i), c.start_of(i) + 3, "KERNEL_AICORE", "K");
    b.communication(0, -100, -90, 3);
    RulePolicySet rules = plain_rule_set();
    build_flat_anchors(b.profile, rules);
    ASSERT_EQ(b.profile.anchors.size(), 41u) << c.what;
    expect_tokens_mirror_anchors(b.profile);
    for (std::size_t i = 1; i < b.profile.anchors.size(); ++i) {
      const AnchorRow& x = b.profile.anchors[i - 1];
      const AnchorRow& y = b.profile.anchors[i];
      EXPECT_TRUE(x.device_id < y.device_id || (x.device_id == y.device_id && x.start_ns < y.start_ns))
          << c.what << " at " << i;
    }
  }
}

// Each case makes the earlier keys equal. It gives the first candidate 9 in every later key and
// the second candidate 0, so only the key under test can put first before second.
TEST(CompareFlatAnchors, LaterKeysDecideTies) {
  const auto candidate = [](std::uint32_t kind, std::uint32_t symbol, std::uint32_t source, std::uint64_t row,
                            TraceEventId event) {
    AnchorCandidate c;
    c.row.anchor_kind = static_cast<FlatAnchorKind>(kind);
    c.row.symbol = SymbolId{symbol};
    c.row.source_ref_id = SourceRefId{source};
    c.source_row_id = row;
    c.row.trace_event_id = event;
    return c;
  };
  struct Case {
    const char* what;
    AnchorCandidate first;
    AnchorCandidate second;
  };
  // Kind order puts code 0 after code 7, and codes above 7 after 0. Source row ids compare
  // unsigned, so -1 cast to uint64 is the largest. An invalid trace event sorts after a valid one.
  const Case cases[] = {
      {"kind code 0 after graph_t", candidate(7, 9, 9, 9, TraceEventId{9}), candidate(0, 0, 0, 0, TraceEventId{0})},
      {"codes above 7 after code 0", candidate(0, 9, 9, 9, TraceEventId{9}), candidate(8, 0, 0, 0, TraceEventId{0})},
      {"symbol", candidate(1, 1, 9, 9, TraceEventId{9}), candidate(1, 2, 0, 0, TraceEventId{0})},
      {"source", candidate(1, 1, 1, 9, TraceEventId{9}), candidate(1, 1, 2, 0, TraceEventId{0})},
      {"source row id, unsigned", candidate(1, 1, 1, 5, TraceEventId{9}),
       candidate(1, 1, 1, static_cast<std::uint64_t>(-1), TraceEventId{0})},
      {"an invalid trace event last", candidate(1, 1, 1, 5, TraceEventId{9}), candidate(1, 1, 1, 5, TraceEventId{})},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compare_flat_anchors(c.first, c.second)) << c.what;
    EXPECT_FALSE(compare_flat_anchors(c.second, c.first)) << c.what;
  }
  // A candidate does not precede itself, as a strict ordering requires.
  EXPECT_FALSE(compare_flat_anchors(cases[0].first, cases[0].first));
}

// Without classification every task is anchored, however the rules would
// classify it; with it, the classification of each task stays reachable.
TEST(BuildFlatAnchors, ClassificationSwitch) {
  // With classification off, both tasks are anchored, the label is raw_event_bootstrap and nothing
  // is kept. With it on, the EVENT_RECORD task is transparent and dropped, and each task's
  // classification can be looked up.
  for (const bool classify : {false, true}) {
    ProfileBuilder b;
    const TaskId kernel = b.task(0, 0, 10, "KERNEL_AICORE", "K");
    const TaskId record = b.task(0, 20, 30, "EVENT_RECORD");
    RulePolicySet rules = plain_rule_set();
    rules.classify_tasks = classify;
    const FlatAnchorBuildSummary summary = build_flat_anchors(b.profile, rules);
    const TaskClassifications& kept = summary.task_classifications;
    if (!classify) {
      EXPECT_EQ(b.profile.anchors.size(), 2u);
      EXPECT_EQ(summary.label, "raw_event_bootstrap");
      EXPECT_EQ(kept.find(kernel), nullptr);
      EXPECT_EQ(summary.transparent_tasks, 0u);
      continue;
    }
    EXPECT_EQ(b.profile.anchors.size(), 1u);
    EXPECT_EQ(summary.label, "anchor_compute_collective_only");
    ASSERT_NE(kept.find(record), nullptr);
    EXPECT_EQ(kept.find(record)->role, SignalRole::transparent);
    const SignalClassification direct =
        classify_signal(rules.signal_policy, task_signal_observation(b.profile, b.profile.tasks.at(kernel)));
    ASSERT_NE(kept.find(kernel), nullptr);
    // The kept classification matches classifying the task directly. Its type is the one
    // attribute_cost accepts as precomputed classifications.
    EXPECT_EQ(kept.find(kernel)->rule_id, direct.rule_id);
    EXPECT_TRUE(kept.made_under(rules.signal_policy));
  }
}

// A rule set handed over unassembled gets the default policies, and pending
// overrides are applied once.
TEST(BuildFlatAnchors, UnassembledRuleSetIsCompleted) {
  ProfileBuilder b;
  b.task(0, 0, 10, "KERNEL_AICORE", "K");
  b.task(0, 20, 30, "KERNEL_AIVEC", "V");
  // A default-constructed rule set has no policies. The build fills them in and applies the
  // overrides to this same object.
  RulePolicySet rules;
  rules.classify_tasks = true;
  // Both overrides target the AI Core kernel rule. Making it auxiliary and excluded drops K and
  // leaves V as the only anchor.
  rules.classification_overrides = {{"ascend.compute.kernel_aicore", "role", "auxiliary"},
                                    {"ascend.compute.kernel_aicore", "structural_participation", "excluded"}};
  const FlatAnchorBuildSummary summary = build_flat_anchors(b.profile, rules);
  ASSERT_EQ(b.profile.anchors.size(), 1u);
  EXPECT_EQ(b.profile.symbols.at(b.profile.anchors[0].observed_symbol), "V");
  EXPECT_EQ(summary.auxiliary_tasks, 1u);
  EXPECT_FALSE(rules.signal_policy.policy_id.empty());
  // Overrides are cleared once applied, so they are not left pending in the rule set for a later
  // call.
  EXPECT_TRUE(rules.classification_overrides.empty());
  EXPECT_FALSE(rules.symbol_manifest.policy_id.empty());
  EXPECT_FALSE(rules.reconciliation_policy.policy_id.empty());
}

}  // namespace
}  // namespace quillmoth
