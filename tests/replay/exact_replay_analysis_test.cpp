/*
 * Checks validate_exact_replay_units, which resolves each launch of each replay unit in a NativeIr
 * profile to a graph launch body, costs that body's members and gathers them into per-position
 * aggregates. It also checks the share, interval-union and quartile helpers that the costing uses.
 * Each test builds a profile through ReplayProfile, often by altering one row of a sound profile.
 * It then compares the launches, members, aggregates, issue codes and unit verdicts that come
 * back. Issue codes are compared as one comma-joined string, so their order and count are checked
 * along with their names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replay/exact_replay_analysis.hpp"
#include "replay/replay_test_profile.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::ReplayProfile;

// Joins the codes of every issue in the order the analysis raised them, so one string comparison
// checks sequence and count; no issues gives an empty string.
std::string issue_codes(const ExactReplayAnalysis& analysis) {
  std::string codes;
  for (const ReplayCostIssue& issue : analysis.issues) {
    if (!codes.empty()) codes += ",";
    codes += issue.code;
  }
  return codes;
}

// Same comma format as issue_codes, so a unit's reason list and the issue list read alike in
// expectations.
std::string joined(const std::vector<std::string_view>& codes) {
  std::string text;
  for (const std::string_view code : codes) {
    if (!text.empty()) text += ",";
    text += code;
  }
  return text;
}

// One unit with one launch whose body holds two compute tasks on one stream.
struct OneAnalysedLaunch {
  ReplayProfile p;
  ReplayUnitId unit = p.unit();
  // Member order 0. p is declared first, so it is built before unit and launch call into it.
  ReplayUnitLaunchMemberId launch = p.launch(unit, 0, ReplayProfile::two_members());
};

TEST(ExactReplayAnalysis, ASoundLaunchIsSupportedWithItsCostsAndStreams) {
  OneAnalysedLaunch f;
  const ExactReplayAnalysis analysis = validate_exact_replay_units(f.p.profile);
  EXPECT_EQ(issue_codes(analysis), "");
  ASSERT_EQ(analysis.units.size(), 1u);
  EXPECT_EQ(replay_unit_support_status(analysis.units[0]), "supported");
  EXPECT_EQ(analysis.supported_unit_count, 1u);
  EXPECT_EQ(analysis.resolved_launch_count, 1u);
  const ReplayCostLaunch& launch = analysis.units[0].launches.at(0);
  EXPECT_TRUE(launch.supported);
  EXPECT_EQ(launch.body_id, GraphLaunchBodyId{0});
  EXPECT_EQ(launch.slot_role, SlotRole::graph);
  EXPECT_EQ(launch.member_count, 2u);
  // The two members last 80 and 90 ns with a 10 ns gap between them, so the task sum and busy
  // union are both 170, while the envelope from first start to last end is 180.
  EXPECT_EQ(launch.task_sum_ns, 170);
  EXPECT_EQ(launch.busy_union_ns, 170);
  EXPECT_EQ(launch.envelope_ns, 180);
  EXPECT_EQ(launch.compute_ns, 170);
  ASSERT_EQ(launch.streams.size(), 1u);
  EXPECT_EQ(launch.streams[0].stream_id, 1u);
  EXPECT_EQ(launch.streams[0].member_count, 2u);
  ASSERT_EQ(analysis.members.size(), 2u);
  const ReplayCostMember& second = analysis.members[1];
  EXPECT_EQ(second.relative_start_ns, 90);
  EXPECT_EQ(second.relative_end_ns, 180);
  EXPECT_EQ(second.duration_ns, 90);
  // Shares are floor(duration × 10^6 / body task sum): 90 × 10^6 / 170 gives 529411 and 80 × 10^6
  // / 170 gives 470588, so together they fall one short of a million.
  EXPECT_EQ(second.scheduled_work_share_ppm, 529411);
  EXPECT_EQ(analysis.members[0].scheduled_work_share_ppm, 470588);
  EXPECT_EQ(second.scheduled_work_denominator_body_task_sum_ns, 170);
  EXPECT_EQ(f.p.profile.symbols.at(second.identity), "Add");
  ASSERT_EQ(analysis.aggregates.size(), 2u);
  // One aggregate per body position. With a single launch, the first position's median is that
  // member's 80 ns and its share equals the member's share.
  EXPECT_EQ(analysis.aggregates[0].member_occurrence_count, 1u);
  EXPECT_EQ(analysis.aggregates[0].duration_median_ns, 80);
  EXPECT_EQ(analysis.aggregates[0].scheduled_work_share_ppm, 470588);
}

// Each check of a launch's resolution, failed by changing one row of a sound
// profile: the launch's reason, the issues raised and the unit's verdict.
TEST(ExactReplayAnalysis, EachResolutionCheckFailsTheLaunchWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(ReplayProfile&)> change;
    const char* reason;
    const char* issues;
  };
  // Some failures, such as a missing slot or body, set the launch reason but raise no issue.
  // Broken member evidence fails the launch as missing_body_member_evidence but is reported as
  // invalid_body_member_reference.
  const std::vector<Case> cases = {
      {"invalid graph template", [](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).graph_template_id = GraphTemplateId{5}; },
       "invalid_unit_graph_template", "invalid_unit_graph_template"},
      {"occurrence out of range",
       [](ReplayProfile& p) { p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).graph_launch_occurrence_id = GraphLaunchOccurrenceId{9}; },
       "invalid_launch_occurrence", "invalid_launch_occurrence"},
      {"slot out of range",
       [](ReplayProfile& p) { p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).replay_composition_slot_id = ReplayCompositionSlotId{9}; },
       "missing_replay_composition_slot", ""},
      {"slot without body template",
       [](ReplayProfile& p) { p.profile.replay_composition_slots.at(ReplayCompositionSlotId{0}).replay_body_template_id = ReplayBodyTemplateId{}; },
       "slot_missing_body_template", ""},
      {"no body for the occurrence",
       [](ReplayProfile& p) { p.profile.graph_launch_bodies.at(GraphLaunchBodyId{0}).graph_launch_occurrence_id = GraphLaunchOccurrenceId{}; },
       "missing_graph_launch_body", ""},
      {"two bodies for the occurrence",
       [](ReplayProfile& p) { p.profile.graph_launch_bodies.append({.graph_launch_occurrence_id = GraphLaunchOccurrenceId{0}}); },
       "ambiguous_graph_launch_body", ""},
      {"body of another template",
       [](ReplayProfile& p) {
         // append returns the new template's id, so body 0 now names a template other than the one
         // its slot expects.
         p.profile.graph_launch_bodies.at(GraphLaunchBodyId{0}).replay_body_template_id =
             p.profile.replay_body_templates.append({});
       },
       "body_template_mismatch", ""},
      {"body without members",
       [](ReplayProfile& p) {
         // Moving both members onto a freshly appended body leaves body 0, the one the occurrence
         // resolves to, with no members.
         const GraphLaunchBodyId other = p.profile.graph_launch_bodies.append({});
         for (std::uint32_t m = 0; m < 2; ++m) p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{m}).graph_launch_body_id = other;
       },
       "empty_graph_launch_body", ""},
      {"member task out of range",
       [](ReplayProfile& p) { p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{1}).task_id = TaskId{99}; },
       "missing_body_member_evidence", "invalid_body_member_reference"},
      {"member task without trace event",
       [](ReplayProfile& p) { p.profile.tasks.at(TaskId{0}).trace_event_id = TraceEventId{}; },
       "missing_body_member_evidence", "invalid_body_member_reference"},
      {"repeated stream position",
       [](ReplayProfile& p) { p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{1}).task_ordinal = 0; },
       "duplicate_within_stream_position", "duplicate_within_stream_position"},
      {"one stream on two lanes",
       [](ReplayProfile& p) { p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{1}).lane_ordinal = 1; },
       "stream_lane_inconsistency", "stream_lane_inconsistency"},
      {"two streams on one lane",
       [](ReplayProfile& p) { p.profile.trace_events.at(TraceEventId{2}).stream_id = 2; },
       "stream_lane_inconsistency", "stream_lane_inconsistency"},
      {"a lane ordinal at the body's lane count",
       [](ReplayProfile& p) {
         // Both members move to lane 1, which equals the body's lane count, so the ordinals no
         // longer fit below it. The stream still sits on one lane, so only the summary check
         // fails.
         for (std::uint32_t m = 0; m < 2; ++m) p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{m}).lane_ordinal = 1;
       },
       "body_membership_summary_mismatch", "body_membership_summary_mismatch"},
      {"body summary disagrees",
       [](ReplayProfile& p) { p.profile.graph_launch_bodies.at(GraphLaunchBodyId{0}).compute_member_count = 3; },
       "body_membership_summary_mismatch", "body_membership_summary_mismatch"},
      {"body kinds disagree",
       [](ReplayProfile& p) { p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{0}).work_kind = WorkKind::data_move; },
       "body_membership_summary_mismatch", "body_membership_summary_mismatch"},
      {"template shape disagrees",
       [](ReplayProfile& p) { p.profile.replay_body_templates.at(ReplayBodyTemplateId{0}).lane_count = 0; },
       "body_template_shape_mismatch", "body_template_shape_mismatch"},
      {"occurrence on another device",
       [](ReplayProfile& p) { p.profile.graph_launch_occurrences.at(GraphLaunchOccurrenceId{0}).device_id = 1; },
       "body_device_mismatch", "body_device_mismatch"},
      {"members on two devices",
       [](ReplayProfile& p) { p.profile.trace_events.at(TraceEventId{2}).device_id = 1; },
       "body_device_mismatch", "body_device_mismatch"},
  };
  // (Check 10, a body whose every member is unresolved, cannot fail alone:
  // the missing evidence fails it first.)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sound profile for each case, so only that case's one change is tested.
    OneAnalysedLaunch f;
    c.change(f.p);
    const ExactReplayAnalysis analysis = validate_exact_replay_units(f.p.profile);
    ASSERT_EQ(analysis.units.size(), 1u);
    const ReplayCostLaunch& launch = analysis.units[0].launches.at(0);
    EXPECT_FALSE(launch.supported);
    EXPECT_EQ(launch.reason_code, c.reason);
    EXPECT_EQ(joined(analysis.units[0].reason_codes), c.reason);
    EXPECT_EQ(issue_codes(analysis), c.issues);
    EXPECT_EQ(replay_unit_support_status(analysis.units[0]), "unsupported");
    EXPECT_EQ(analysis.unsupported_unit_count, 1u);
    EXPECT_EQ(analysis.unresolved_launch_count, 1u);
    // A failed launch leaves no members or aggregates behind. With the unit's only launch failed,
    // the verdict is unsupported rather than partial.
    EXPECT_TRUE(analysis.members.empty());
    EXPECT_TRUE(analysis.aggregates.empty());
  }
}

TEST(ExactReplayAnalysis, IssuesCarryTheirUnitLaunchAndDetail) {
  OneAnalysedLaunch f;
  // Both body members now share stream position 0.
  f.p.profile.graph_launch_body_members.at(GraphLaunchBodyMemberId{1}).task_ordinal = 0;
  // Body 8 does not exist; this row becomes body member 2.
  f.p.profile.graph_launch_body_members.append({.graph_launch_body_id = GraphLaunchBodyId{8}});
  // Unit 4 does not exist; this row becomes launch member 1.
  f.p.profile.replay_unit_launch_members.append({.replay_unit_id = ReplayUnitId{4}});
  const ExactReplayAnalysis analysis = validate_exact_replay_units(f.p.profile);
  ASSERT_EQ(analysis.issues.size(), 3u);
  // Body members are grouped before launch members are read.
  EXPECT_EQ(analysis.issues[0].code, "invalid_body_member_reference");
  // Body-member issues belong to no unit, so their unit id stays invalid.
  EXPECT_FALSE(analysis.issues[0].replay_unit_id.valid());
  EXPECT_EQ(analysis.issues[0].detail, "body member 2 references an invalid or out-of-range graph launch body");
  EXPECT_EQ(analysis.issues[1].code, "orphan_replay_unit_launch_member");
  EXPECT_EQ(analysis.issues[1].replay_unit_id, ReplayUnitId{4});
  EXPECT_EQ(analysis.issues[1].launch_member_id, ReplayUnitLaunchMemberId{1});
  // An orphan launch member carries its ids but no detail text.
  EXPECT_EQ(analysis.issues[1].detail, "");
  EXPECT_EQ(analysis.issues[2].replay_unit_id, ReplayUnitId{0});
  EXPECT_EQ(analysis.issues[2].launch_member_id, ReplayUnitLaunchMemberId{0});
  EXPECT_EQ(analysis.issues[2].detail, "body 0 repeats a (stream, within-stream position) key");
}

TEST(ExactReplayAnalysis, AProfileWithoutUnitsSaysSoAndNothingElse) {
  ReplayProfile p;
  p.profile.graph_launch_body_members.append({.graph_launch_body_id = GraphLaunchBodyId{3}});
  // Once no units are found, nothing else is checked: the stray body member naming body 3 raises
  // no issue of its own.
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  ASSERT_EQ(analysis.reason_codes, std::vector<std::string>{"no_replay_units"});
  ASSERT_EQ(analysis.issues.size(), 1u);
  EXPECT_EQ(analysis.issues[0].code, "no_replay_units");
  EXPECT_EQ(analysis.issues[0].detail, "input contains no exact replay-unit occurrences");
  EXPECT_TRUE(analysis.units.empty());
  // With no units, every count stays zero.
  EXPECT_EQ(analysis.unsupported_unit_count + analysis.supported_unit_count + analysis.resolved_launch_count, 0u);
}

TEST(ExactReplayAnalysis, AUnitWithoutLaunchesIsUnsupportedWithoutAnIssue) {
  ReplayProfile p;
  p.unit();
  const ReplayUnitId bad = p.unit();
  p.profile.replay_units.at(bad).graph_template_id = GraphTemplateId{};
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  ASSERT_EQ(analysis.units.size(), 2u);
  for (const ReplayCostUnit& unit : analysis.units) {
    // Both units carry only empty_replay_unit. The bad template adds no reason, and being empty
    // raises no issue.
    EXPECT_EQ(joined(unit.reason_codes), "empty_replay_unit");
    EXPECT_EQ(replay_unit_support_status(unit), "unsupported");
  }
  EXPECT_EQ(analysis.unsupported_unit_count, 2u);
  // The template issue is raised all the same.
  EXPECT_EQ(issue_codes(analysis), "invalid_unit_graph_template");
}

TEST(ExactReplayAnalysis, LaunchesAreTakenInMemberOrderAndAGapIsReportedOnce) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> orders;       // member order of launch members 0, 1, 2...
    std::vector<std::uint32_t> launch_order;  // the launch member ids as resolved
    const char* issues;
  };
  // Launches are sorted by member order, with launch member id breaking ties. Any orders other
  // than 0, 1, 2… in sequence, whether skipping or repeating, raise one member_order_gap for the
  // unit, and every launch still resolves. For example, orders {2, 0, 1} resolve ids 1, 2, 0.
  const std::vector<Case> cases = {
      {"contiguous out of id order", {2, 0, 1}, {1, 2, 0}, ""},
      {"gap", {0, 1, 3}, {0, 1, 2}, "member_order_gap"},
      {"tie broken by id", {1, 1}, {0, 1}, "member_order_gap"},
      {"tie at the front", {0, 0, 1}, {0, 1, 2}, "member_order_gap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayProfile p;
    const ReplayUnitId unit = p.unit();
    for (const std::uint32_t order : c.orders) p.launch(unit, order, ReplayProfile::two_members());
    const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
    std::vector<std::uint32_t> launch_order;
    for (const ReplayCostLaunch& launch : analysis.units.at(0).launches) {
      launch_order.push_back(launch.launch_member_id.value);
      EXPECT_TRUE(launch.supported);
    }
    EXPECT_EQ(launch_order, c.launch_order);
    EXPECT_EQ(issue_codes(analysis), c.issues);
    // Counts every launch member, whatever its order.
    EXPECT_EQ(analysis.units[0].launch_member_count, c.orders.size());
  }
}

TEST(ExactReplayAnalysis, AUnitWithSomeFailedLaunchesIsPartialAndListsEachReasonOnce) {
  ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  p.launch(unit, 0, ReplayProfile::two_members());
  p.launch(unit, 1, ReplayProfile::two_members(), 1);  // occurrence on device 1, tasks on 0
  p.launch(unit, 2, ReplayProfile::two_members(), 1);
  // Launch member 0 loses its occurrence, so none of this unit's three launches resolves.
  p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).graph_launch_occurrence_id =
      GraphLaunchOccurrenceId{};
  const ReplayUnitId second = p.unit();
  p.launch(second, 0, ReplayProfile::two_members());
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  EXPECT_EQ(replay_unit_support_status(analysis.units[0]), "unsupported");
  // Reasons appear once each in sorted order, not launch order. Launch 0 fails first with
  // invalid_launch_occurrence yet is listed second, and the two device mismatches give one entry.
  EXPECT_EQ(joined(analysis.units[0].reason_codes), "body_device_mismatch,invalid_launch_occurrence");
  // A failure in one unit leaves the next unit's verdict alone.
  EXPECT_EQ(replay_unit_support_status(analysis.units[1]), "supported");

  ReplayProfile partial;
  const ReplayUnitId only = partial.unit();
  partial.launch(only, 0, ReplayProfile::two_members());
  partial.launch(only, 1, ReplayProfile::two_members(), 1);
  const ExactReplayAnalysis mixed = validate_exact_replay_units(partial.profile);
  // One resolved and one failed launch make the unit partial; only the resolved launch's two
  // members are costed.
  EXPECT_EQ(replay_unit_support_status(mixed.units[0]), "partial");
  EXPECT_EQ(joined(mixed.units[0].reason_codes), "body_device_mismatch");
  EXPECT_EQ(mixed.units[0].resolved_launch_count, 1u);
  EXPECT_EQ(mixed.partial_unit_count, 1u);
  EXPECT_EQ(mixed.members.size(), 2u);
}

TEST(ExactReplayAnalysis, MembersWithoutIdentityAreRecordedButNotAggregated) {
  ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  std::vector<ReplayProfile::MemberSpec> members = ReplayProfile::two_members();
  // An empty op name leaves member 1 with no identity.
  members[1].op_name = "";
  p.launch(unit, 0, members);
  // Symbol 1000 lies outside the profile's symbols, so member 0's identity is out of range.
  p.profile.tasks.at(TaskId{0}).op_name = SymbolId{1000};
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  // Member 0 raises both invalid and missing identity, since an out-of-range symbol leaves it with
  // none; member 1 raises only missing.
  EXPECT_EQ(issue_codes(analysis), "invalid_member_identity,missing_member_identity,missing_member_identity");
  EXPECT_EQ(analysis.issues[0].detail, "body member 0 has an out-of-range identity symbol");
  EXPECT_EQ(analysis.issues[2].detail, "body member 1 has no op or communication identity");
  ASSERT_EQ(analysis.members.size(), 2u);
  EXPECT_FALSE(analysis.members[0].identity.valid());
  // Members without identity are kept with their costs but form no aggregate, and identity issues
  // do not make the unit unsupported.
  EXPECT_TRUE(analysis.aggregates.empty());
  EXPECT_EQ(replay_unit_support_status(analysis.units[0]), "supported");
}

TEST(ExactReplayAnalysis, ZeroLengthMembersHaveNoShare) {
  ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  // Member 0 is empty (150 to 150) and member 1 runs backwards (170 to 160), so both durations are
  // 0.
  p.launch(unit, 0, {{.start = 150, .end = 150}, {.ordinal = 1, .start = 170, .end = 160}});
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  ASSERT_EQ(analysis.members.size(), 2u);
  for (const ReplayCostMember& member : analysis.members) {
    EXPECT_FALSE(member.scheduled_work_share_supported);
    EXPECT_EQ(member.scheduled_work_share_ppm, 0);
    EXPECT_EQ(member.scheduled_work_denominator_body_task_sum_ns, 0);
  }
  EXPECT_EQ(analysis.members[1].duration_ns, 0);
  EXPECT_EQ(analysis.units[0].launches[0].task_sum_ns, 0);
  // The envelope still runs from the earliest start, 150, to the latest end, 160, although no
  // member has positive length.
  EXPECT_EQ(analysis.units[0].launches[0].envelope_ns, 10);
  ASSERT_EQ(analysis.aggregates.size(), 2u);
  for (const ReplayCostAggregate& aggregate : analysis.aggregates) {
    EXPECT_FALSE(aggregate.scheduled_work_share_supported);
    EXPECT_EQ(aggregate.scheduled_work_share_ppm, 0);
    // A zero body task sum leaves nothing to divide by, so no share is taken for members or
    // aggregates. Both positions still get an aggregate.
    EXPECT_EQ(aggregate.scheduled_work_denominator_body_task_sum_ns, 0);
  }
}

// Durations near 2^63 ns: whatever their sums come to, the analysis keeps
// every launch, holds sums and spans at INT64_MAX, reports the launch whose
// sums pass it, and takes no share of a sum held there.
TEST(ExactReplayAnalysis, DurationSumsPastTheInt64RangeAreReportedNotWrapped) {
  constexpr std::int64_t kMax = INT64_MAX;
  // A member from −k35 to k35 lasts 7e18 ns. That fits under INT64_MAX, about 9.22e18, but two
  // such members do not.
  constexpr std::int64_t k35 = 3'500'000'000'000'000'000;
  struct Case {
    const char* shows;
    std::vector<std::vector<ReplayProfile::MemberSpec>> launches;  // one unit each
    std::string issues;
    std::int64_t task_sum_ns, busy_union_ns, envelope_ns;
    bool member_share_supported;
    std::int64_t aggregate_denominator_ns;
    bool aggregate_share_supported;
  };
  // Case 1: three 7e18 members sum to 2.1e19, past even 2^64, so the task sum is held at kMax
  // while the busy union and envelope, one 7e18 span, stay exact. Case 2: INT64_MIN to INT64_MAX
  // is 2^64 − 1 ns, held at kMax throughout. Case 3: each unit's single member fits and takes the
  // full million ppm, but the aggregate denominator of 2.1e19 is held at kMax without an issue.
  const Case cases[] = {
      {"three overlapping members of 7e18 ns wrap even an unsigned sum",
       {{{.ordinal = 0, .start = -k35, .end = k35},
         {.ordinal = 1, .start = -k35, .end = k35},
         {.ordinal = 2, .start = -k35, .end = k35}}},
       "duration_sum_out_of_range", kMax, 2 * k35, 2 * k35, false, kMax, false},
      {"one member over the whole time range", {{{.start = INT64_MIN, .end = kMax}}},
       "duration_sum_out_of_range", kMax, kMax, kMax, false, kMax, false},
      {"three launches of 7e18 ns each fit, their aggregate does not",
       {{{.start = -k35, .end = k35}}, {{.start = -k35, .end = k35}}, {{.start = -k35, .end = k35}}},
       "", 2 * k35, 2 * k35, 2 * k35, true, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ReplayProfile p;
    // Each member list becomes its own unit, with one launch at member order 0.
    for (const auto& members : c.launches) p.launch(p.unit(), 0, members);
    const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
    EXPECT_EQ(issue_codes(analysis), c.issues);
    ASSERT_EQ(analysis.units.size(), c.launches.size());
    const ReplayCostLaunch& launch = analysis.units[0].launches.at(0);
    // Overflow never fails a launch; the value is held at kMax and reported.
    EXPECT_TRUE(launch.supported);
    EXPECT_EQ(launch.task_sum_ns, c.task_sum_ns);
    EXPECT_EQ(launch.compute_ns, c.task_sum_ns);
    EXPECT_EQ(launch.streams.at(0).task_sum_ns, c.task_sum_ns);
    EXPECT_EQ(launch.busy_union_ns, c.busy_union_ns);
    EXPECT_EQ(launch.envelope_ns, c.envelope_ns);
    for (const ReplayCostMember& member : analysis.members) {
      EXPECT_GE(member.duration_ns, 0);
      // Durations and relative spans stay non-negative even when the true length cannot be stored.
      EXPECT_GE(member.relative_end_ns, member.relative_start_ns);
      EXPECT_EQ(member.scheduled_work_share_supported, c.member_share_supported);
      EXPECT_EQ(member.scheduled_work_share_ppm, c.member_share_supported ? 1000000 : 0);
    }
    for (const ReplayCostAggregate& aggregate : analysis.aggregates) {
      EXPECT_EQ(aggregate.scheduled_work_share_supported, c.aggregate_share_supported);
      // In every case the aggregate denominator is held at kMax, so no aggregate share is taken.
      EXPECT_EQ(aggregate.scheduled_work_share_ppm, 0);
      EXPECT_EQ(aggregate.scheduled_work_denominator_body_task_sum_ns, c.aggregate_denominator_ns);
    }
  }
}

TEST(ExactReplayAnalysis, MembersAreOrderedByLaneThenOrdinalAndStreamsByStreamId) {
  ReplayProfile p;
  const ReplayUnitId unit = p.unit();
  // Body member ids follow this list: C is 0, B is 1, A is 2.
  p.launch(unit, 0,
           {{.stream = 5, .lane = 1, .ordinal = 0, .start = 100, .end = 110, .op_name = "C"},
            {.stream = 3, .lane = 0, .ordinal = 1, .start = 130, .end = 140, .op_name = "B"},
            {.stream = 3, .lane = 0, .ordinal = 0, .start = 120, .end = 130, .op_name = "A",
             .kind = WorkKind::communication}});
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  std::vector<std::uint32_t> order;
  for (const ReplayCostMember& m : analysis.members) order.push_back(m.body_member_id.value);
  // Lane 0 comes before lane 1. Within lane 0, ordinal 0 (A, member 2) comes before ordinal 1 (B,
  // member 1), giving 2, 1, 0.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
  const ReplayCostLaunch& launch = analysis.units.at(0).launches.at(0);
  ASSERT_EQ(launch.streams.size(), 2u);
  EXPECT_EQ(launch.streams[0].stream_id, 3u);
  // Stream 3 holds A, 10 ns of communication, and B. The launch's compute time is B plus C, 20 ns.
  EXPECT_EQ(launch.streams[0].communication_ns, 10);
  EXPECT_EQ(launch.streams[1].stream_id, 5u);
  EXPECT_EQ(launch.streams[1].lane_ordinal, 1u);
  EXPECT_EQ(launch.communication_ns, 10);
  EXPECT_EQ(launch.compute_ns, 20);
  // Relative times count from the launch's earliest start, C's 100, so A at 120 starts at 20.
  EXPECT_EQ(analysis.members[0].relative_start_ns, 20);
}

TEST(ExactReplayAnalysis, ReplaysOfTheSamePositionShareOneAggregate) {
  ReplayProfile p;
  for (int u = 0; u < 2; ++u) {
    const ReplayUnitId unit = p.unit();
    p.launch(unit, 0, ReplayProfile::two_members());
  }
  // A third replay of the same unit shape, its first task longer.
  const ReplayUnitId third = p.unit();
  std::vector<ReplayProfile::MemberSpec> members = ReplayProfile::two_members();
  // Ending at 260 makes this first task 140 ns instead of 80, and this body's task sum 230.
  members[0].end = 260;
  p.launch(third, 0, members);
  const ExactReplayAnalysis analysis = validate_exact_replay_units(p.profile);
  ASSERT_EQ(analysis.aggregates.size(), 2u);
  const ReplayCostAggregate& first = analysis.aggregates[0];
  EXPECT_EQ(p.profile.symbols.at(first.identity), "MatMul");
  EXPECT_EQ(first.member_occurrence_count, 3u);
  EXPECT_EQ(first.replay_unit_count, 3u);
  EXPECT_EQ(first.launch_member_count, 3u);
  EXPECT_TRUE(first.distribution_supported);
  EXPECT_EQ(first.duration_p25_ns, 80);
  EXPECT_EQ(first.duration_median_ns, 80);
  // Quartiles of the durations 80, 80 and 140.
  EXPECT_EQ(first.duration_p75_ns, 140);
  // (80 + 80 + 140) of (170 + 170 + 230).
  EXPECT_EQ(first.scheduled_work_denominator_body_task_sum_ns, 570);
  // 300 × 10^6 / 570, floored.
  EXPECT_EQ(first.scheduled_work_share_ppm, 526315);
  EXPECT_EQ(aggregation_scope_name(), "role_collapsed");
}

TEST(ExactReplayAnalysis, APositionSeenWithTwoKindsOrLanesHasNoDistribution) {
  // Two replays of one template whose first task is compute in one and
  // communication in the other (the template counts one of each).
  ReplayProfile kinds;
  std::vector<ReplayProfile::MemberSpec> members = ReplayProfile::two_members();
  members[1].kind = WorkKind::communication;
  kinds.launch(kinds.unit(), 0, members);
  // Swapping keeps one compute and one communication member per body, so the template still
  // matches and only each position's kind flips between replays.
  std::swap(members[0].kind, members[1].kind);
  kinds.launch(kinds.unit(), 0, members);
  // Two replays whose stream 1 runs on lane 0 in one and lane 1 in the other.
  ReplayProfile lanes;
  std::vector<ReplayProfile::MemberSpec> lane_members = {{.lane = 0, .start = 120, .end = 200}};
  lanes.launch(lanes.unit(), 0, lane_members);
  lane_members[0].lane = 1;
  lanes.launch(lanes.unit(), 0, lane_members);
  // Raising the template's lane count lets the lane-1 replay pass the shape checks, so both
  // replays resolve.
  lanes.profile.replay_body_templates.at(ReplayBodyTemplateId{0}).lane_count = 2;

  struct Case {
    const char* name;
    // Held by reference; both profiles outlive the loop.
    const NativeIr& profile;
    bool kind_consistent;
    bool lane_consistent;
  };
  const std::vector<Case> cases = {{"kinds", kinds.profile, false, true}, {"lanes", lanes.profile, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactReplayAnalysis analysis = validate_exact_replay_units(c.profile);
    ASSERT_EQ(analysis.supported_unit_count, 2u);
    const ReplayCostAggregate& first = analysis.aggregates.at(0);
    EXPECT_EQ(first.member_occurrence_count, 2u);
    // Reports compute, the kind of the first replay's member, even when the replays disagree.
    EXPECT_EQ(first.kind, WorkKind::compute);
    EXPECT_EQ(first.kind_consistent, c.kind_consistent);
    EXPECT_EQ(first.lane_consistent, c.lane_consistent);
    // A mixed kind or lane withholds the duration distribution (median 0) but not the share.
    EXPECT_FALSE(first.distribution_supported);
    EXPECT_EQ(first.duration_median_ns, 0);
    EXPECT_TRUE(first.scheduled_work_share_supported);
  }
}

TEST(ReplayStatistics, SharesUnionsAndQuartiles) {
  // Shares are floored: 1/3 gives 333333 and 2/3 gives 666666.
  EXPECT_EQ(scheduled_work_share_ppm(1, 3), 333333u);
  EXPECT_EQ(scheduled_work_share_ppm(2, 3), 666666u);
  EXPECT_EQ(scheduled_work_share_ppm(5, 5), 1000000u);
  EXPECT_EQ(scheduled_work_share_ppm(0, 7), 0u);
  const std::uint64_t big = 0xFFFFFFFFFFFFFFFFull;
  // Full 64-bit inputs do not overflow. big is odd, so big/2 is just under half and floors to
  // 499999.
  EXPECT_EQ(scheduled_work_share_ppm(big / 2, big), 499999u);
  EXPECT_EQ(scheduled_work_share_ppm(big - 1, big), 999999u);
  // A numerator above its denominator throws rather than returning a share over a million.
  EXPECT_EQ(testing::message_of([] { scheduled_work_share_ppm(4, 3); }),
            "scheduled-work share numerator exceeds its denominator");

  struct UnionCase {
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    std::int64_t length;
  };
  const std::vector<UnionCase> unions = {
      {{{0, 10}, {10, 20}}, 20},       // touching intervals merge
      {{{0, 10}, {5, 8}}, 10},         // nested
      {{{20, 30}, {0, 10}}, 20},       // apart, out of order
      {{{0, 10}, {12, 5}}, 10},        // a reversed pair adds nothing
      {{{5, 1}}, 0},
  };
  for (const UnionCase& c : unions) EXPECT_EQ(interval_union_length(c.intervals), c.length);

  struct QuartileCase {
    std::vector<std::int64_t> values;
    std::int64_t p25, median, p75;
  };
  // For an even count, the median is the floor of the mean of the two middle values: {1,2,3,4}
  // gives 2 and {3,4} gives 3. The quartiles pick elements, and an empty set gives 0 for all
  // three.
  const std::vector<QuartileCase> quartiles = {
      {{3, 4}, 3, 3, 4},
      {{6, 5}, 5, 5, 6},
      {{4, 1, 3, 2}, 2, 2, 3},
      {{9}, 9, 9, 9},
      {{}, 0, 0, 0},
  };
  for (const QuartileCase& c : quartiles) {
    std::vector<std::int64_t> values = c.values;
    EXPECT_EQ(pick_quartile(values, 1), c.p25);
    EXPECT_EQ(pick_median(values), c.median);
    EXPECT_EQ(pick_quartile(values, 3), c.p75);
  }
  std::vector<std::int64_t> large = {0x7FFFFFFFFFFFFFFFll, 0x7FFFFFFFFFFFFFFDll};
  // The mean of MAX and MAX−2 is MAX−1, reached without overflowing the sum.
  EXPECT_EQ(pick_median(large), 0x7FFFFFFFFFFFFFFEll);
}

TEST(ReplayVocabulary, SlotRolesAndWorkKindsHaveFallbackWords) {
  EXPECT_EQ(slot_role_name(SlotRole::cuda_graph), "cuda_graph");
  // An unknown role falls back to unclassified; an unknown work kind falls back to compute.
  EXPECT_EQ(slot_role_name(static_cast<SlotRole>(9)), "unclassified");
  EXPECT_EQ(work_kind_name(WorkKind::data_move), "data_move");
  EXPECT_EQ(work_kind_name(static_cast<WorkKind>(7)), "compute");
}

}  // namespace
}  // namespace quillmoth
