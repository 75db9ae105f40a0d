/*
 * Checks build_graph_replay_rows, which turns the replay units of a NativeIr profile into three
 * kinds of rows. Replay rows carry a graph identity, correlation and reconstruction JSON; envelope
 * rows cover each device event overlapping a replay; region rows cover the reconstruction regions.
 * The builder throws with a fixed message on any row that refers outside the profile. Tests build
 * profiles through ReplayProfile, given a table name and source kind, and compare rows either as
 * text or field by field. The builder's third argument is carried into envelope rows as db_idx.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replay/graph_replay_rows.hpp"
#include "replay/replay_test_profile.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::ReplayProfile;

// One line per envelope: its id, the child event, whether the child lies inside the replay or only
// overlaps it, and whether it runs on the launch's stream.
std::string envelope_lines(const GraphReplayRows& rows) {
  std::string text;
  for (const GraphEnvelopeRow& row : rows.envelopes) {
    text += row.envelope_id + " " + row.child_event_id + " " + std::string(row.relation) + " " +
            std::string(row.stream_relation) + "\n";
  }
  return text;
}

// One line per replay, giving its unit index and the counts of enclosed events and kernel events.
std::string replay_lines(const GraphReplayRows& rows) {
  std::string text;
  for (const GraphReplayRow& row : rows.replays) {
    text += row.graph_event_id + " unit " + std::to_string(row.graph_event_idx) + " events " +
            std::to_string(row.enclosed_event_count) + " kernels " + std::to_string(row.enclosed_kernel_count) + "\n";
  }
  return text;
}

// The envelopes of replays over a device's events: each case lists replays
// (device, start, end) and device events (device, stream, start, end, kernel
// or not), made in that order, so event ids count replays first.
TEST(GraphReplayRows, EnvelopesAreTheDeviceEventsOverlappingEachReplay) {
  struct Event {
    std::uint32_t device;
    std::uint32_t stream;
    std::int64_t start;
    std::int64_t end;
    bool kernel;
  };
  struct Replay {
    std::uint32_t device;
    std::int64_t start;
    std::int64_t end;
  };
  // Overlap is strict: an event ending at the replay's start or starting at its end is left out.
  // An event within the bounds, equal ones included, is contains; one crossing an edge is
  // time_overlap. Envelope ids count from 1 across all replays.
  struct Case {
    const char* name;
    std::vector<Replay> replays;
    std::vector<Event> events;
    const char* replay_lines;
    const char* envelope_lines;
  };
  // Children of a replay are ordered by start: 120 before 250. Replays are grouped by device in
  // ascending order, so unit 1 on device 0 precedes unit 0 on device 1, and the device-2 event has
  // no replay. A long replay does not take later events from the shorter replays after it. Equal
  // starts are ordered by unit id.
  const std::vector<Case> cases = {
      {"a child starting first overlaps", {{0, 100, 200}}, {{0, 9, 50, 150, true}, {0, 3, 150, 180, false}},
       "event-0 unit 0 events 2 kernels 1\n",
       "event-0-graph-envelope-1 event-1 time_overlap same_stream\n"
       "event-0-graph-envelope-2 event-2 contains cross_stream\n"},
      {"touching ends stay out", {{0, 100, 200}},
       {{0, 1, 50, 100, true}, {0, 1, 200, 250, true}, {0, 1, 100, 200, true}},
       "event-0 unit 0 events 1 kernels 1\n", "event-0-graph-envelope-1 event-3 contains cross_stream\n"},
      {"launch events are never children", {{0, 100, 300}, {0, 150, 250}}, {},
       "event-0 unit 0 events 0 kernels 0\nevent-1 unit 1 events 0 kernels 0\n", ""},
      {"overlapping replays share events", {{0, 100, 300}, {0, 200, 400}},
       {{0, 1, 250, 260, true}, {0, 1, 120, 130, false}},
       "event-0 unit 0 events 2 kernels 1\nevent-1 unit 1 events 1 kernels 1\n",
       "event-0-graph-envelope-1 event-3 contains cross_stream\n"
       "event-0-graph-envelope-2 event-2 contains cross_stream\n"
       "event-1-graph-envelope-3 event-2 contains cross_stream\n"},
      {"devices first, numbering runs across them", {{1, 0, 50}, {0, 100, 200}},
       {{1, 1, 10, 20, true}, {0, 1, 110, 120, true}, {2, 1, 0, 1000, true}},
       "event-1 unit 1 events 1 kernels 1\nevent-0 unit 0 events 1 kernels 1\n",
       "event-1-graph-envelope-1 event-3 contains cross_stream\n"
       "event-0-graph-envelope-2 event-2 contains cross_stream\n"},
      {"a long replay leaves later events to the next", {{0, 0, 1000}, {0, 10, 20}, {0, 550, 560}},
       {{0, 1, 5, 15, true}, {0, 1, 500, 600, true}},
       "event-0 unit 0 events 2 kernels 2\nevent-1 unit 1 events 1 kernels 1\nevent-2 unit 2 events 1 kernels 1\n",
       "event-0-graph-envelope-1 event-3 contains cross_stream\n"
       "event-0-graph-envelope-2 event-4 contains cross_stream\n"
       "event-1-graph-envelope-3 event-3 time_overlap cross_stream\n"
       "event-2-graph-envelope-4 event-4 time_overlap cross_stream\n"},
      {"equal starts follow the unit id", {{0, 100, 200}, {0, 100, 150}}, {{0, 1, 120, 130, true}},
       "event-0 unit 0 events 1 kernels 1\nevent-1 unit 1 events 1 kernels 1\n",
       "event-0-graph-envelope-1 event-2 contains cross_stream\n"
       "event-1-graph-envelope-2 event-2 contains cross_stream\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the child on stream 9 is same_stream, so the launch event ReplayProfile makes runs on
    // stream 9.
    ReplayProfile p("CUPTI_ACTIVITY_KIND_GRAPH_TRACE", "hygon_sqlite");
    // Replays are made first, so their launch events take the lowest event ids.
    for (const Replay& r : c.replays) p.unit(r.device, r.start, r.end);
    for (const Event& e : c.events) {
      const TraceEventId id = p.event(e.device, e.stream, e.start, e.end);
      // A kernel event gets a task named Kernel; any other gets a task with an empty name, counted
      // as an event but not as a kernel.
      p.task(id, e.kernel ? "Kernel" : "");
    }
    const GraphReplayRows rows = build_graph_replay_rows(p.profile, "hygon_sqlite", 0);
    EXPECT_EQ(replay_lines(rows), c.replay_lines);
    EXPECT_EQ(envelope_lines(rows), c.envelope_lines);
  }
}

TEST(GraphReplayRows, AnEnvelopeMeasuresItsChildAgainstTheLaunch) {
  ReplayProfile p("CUPTI_ACTIVITY_KIND_GRAPH_TRACE");
  // The replay spans 1000 to 2000 ns.
  p.unit(0, 1000, 2000);
  p.task(p.event(0, 9, 500, 1500), "Kernel");
  p.task(p.event(0, 4, 1800, 2600), "");
  const GraphReplayRows rows = build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 2);
  const GraphReplayRow replay = rows.replays.at(0);
  EXPECT_EQ(replay.graph_provider, "cuda");
  EXPECT_EQ(replay.graph_kind, "cuda_graph_replay");
  // Enclosed time counts only the part inside the replay. The kernel gives 500 ns (1000 to 1500)
  // and the other event 200 ns (1800 to 2000), making 0.7 µs; the kernel alone gives 0.5 µs.
  EXPECT_DOUBLE_EQ(replay.enclosed_event_us, 0.7);
  EXPECT_DOUBLE_EQ(replay.enclosed_kernel_us, 0.5);
  ASSERT_EQ(rows.envelopes.size(), 2u);
  const GraphEnvelopeRow first = rows.envelopes[0];
  // db_idx is the builder's third argument. The launch is step 0 and its first child step 1.
  EXPECT_EQ(first.db_idx, 2u);
  EXPECT_EQ(first.graph_step_idx, 0u);
  EXPECT_EQ(first.child_step_idx, 1u);
  EXPECT_EQ(first.graph_id, "77");
  EXPECT_EQ(first.graph_exec_id, "native-graph-template-0");
  EXPECT_EQ(first.graph_correlation_id, "");
  // The start offset is child start minus replay start (500 − 1000 = −0.5 µs). The end offset is
  // replay end minus child end (2000 − 1500 = 0.5 µs), so the second child, ending at 2600, gives
  // −0.6.
  EXPECT_DOUBLE_EQ(first.start_offset_us, -0.5);
  EXPECT_DOUBLE_EQ(first.end_offset_us, 0.5);
  EXPECT_DOUBLE_EQ(first.child_dur_us, 1.0);
  EXPECT_EQ(first.raw_json, "{\"source_ref_id\":0,\"source_row_id\":11}");
  EXPECT_DOUBLE_EQ(rows.envelopes[1].end_offset_us, -0.6);
}

// Replays of CUDA and ACLGraph units, with and without a composition region.
TEST(GraphReplayRows, IdentitiesCorrelationAndReconstructionFollowTheUnitKind) {
  struct Case {
    const char* name;
    const char* table;
    const char* source_kind;
    bool region;
    std::vector<std::int64_t> correlations;
    const char* graph_id;
    const char* graph_exec_id;
    const char* correlation;
    const char* raw_json;
  };
  // A correlation id is set only for CUDA_GRAPH_REPLAY_UNIT units that have a region, and only
  // when every launch shares one non-negative correlation. Without a region it stays empty, even
  // for a single launch. The reconstruction named in raw_json follows the table and whether a
  // region is linked.
  const std::vector<Case> cases = {
      {"cuda exact, shared correlation", "CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite", true, {7, 7}, "77",
       "native-graph-template-0", "7",
       "{\"reconstruction\":\"exact_replay_composition\",\"graph_template_id\":0,\"body_sequence_hash\":77,"
       "\"capture_group_size\":2,\"replay_composition_region_id\":0,\"launch_member_count\":2}"},
      {"cuda exact, differing correlation", "CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite", true, {7, 8}, "77",
       "native-graph-template-0", "", nullptr},
      {"cuda exact, negative correlation", "CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite", true, {-1, -1}, "77",
       "native-graph-template-0", "", nullptr},
      {"cuda without region", "CUPTI_ACTIVITY_KIND_GRAPH_TRACE", "cuda_nsys_sqlite", false, {7}, "77",
       "native-graph-template-0", "",
       "{\"reconstruction\":\"graph_trace_interval_overlap\",\"graph_template_id\":0,\"body_sequence_hash\":77,"
       "\"capture_group_size\":2}"},
      {"aclgraph exact", "ACLGRAPH_REPLAY_UNIT", "ascend_sqlite_hot_path", true, {7}, "aclgraph-template-0",
       "aclgraph-replay-unit-0", "", nullptr},
      {"aclgraph from capture streams", "ACLGRAPH_REPLAY_UNIT", "ascend_sqlite_hot_path", false, {}, "aclgraph-template-0",
       "aclgraph-replay-unit-0", "",
       "{\"reconstruction\":\"capture_stream_task_overlap\",\"graph_template_id\":0,\"body_sequence_hash\":77,"
       "\"capture_group_size\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayProfile p(c.table, c.source_kind);
    const ReplayUnitId unit = p.unit();
    for (std::size_t i = 0; i < c.correlations.size(); ++i) {
      // Each launch gets its index as member order, no members, occurrence device 0 and the case's
      // correlation.
      p.launch(unit, static_cast<std::uint32_t>(i), {}, 0, c.correlations[i]);
    }
    if (c.region) {
      // Linking a region, here spanning only occurrence 0, switches the CUDA_GRAPH_REPLAY_UNIT
      // reconstruction to exact_replay_composition.
      const ReplayCompositionRegionId region = p.profile.replay_composition_regions.append(
          {.candidate_id = p.candidate, .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
           .last_launch_occurrence_id = GraphLaunchOccurrenceId{0}});
      p.profile.replay_units.at(unit).replay_composition_region_id = region;
    }
    const GraphReplayRows rows = build_graph_replay_rows(p.profile, c.source_kind, 0);
    const GraphReplayRow row = rows.replays.at(0);
    EXPECT_EQ(row.graph_id, c.graph_id);
    EXPECT_EQ(row.graph_exec_id, c.graph_exec_id);
    EXPECT_EQ(row.correlation_id, c.correlation);
    EXPECT_EQ(row.context_id, "");
    EXPECT_EQ(row.event_id, row.graph_event_id);
    // Cases with nullptr leave raw_json unchecked.
    if (c.raw_json != nullptr) {
      EXPECT_EQ(row.raw_json, c.raw_json);
    }
  }
}

TEST(GraphReplayRows, RegionsCarryTheirCandidatesPolicies) {
  struct Case {
    const char* source_kind;
    CompositionIdentityPolicy identity;
    const char* provider;
  };
  // The provider follows the candidate's identity policy before the source kind. A
  // cuda_graph_node_set candidate reads cuda even under ascend_sqlite_hot_path, while unavailable
  // falls back to the source kind.
  const std::vector<Case> cases = {
      {"ascend_sqlite_hot_path", CompositionIdentityPolicy::captured_graph_instance, "aclgraph"},
      {"ascend_sqlite_hot_path", CompositionIdentityPolicy::cuda_graph_node_set, "cuda"},
      {"cuda_nsys_sqlite", CompositionIdentityPolicy::unavailable, "cuda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    ReplayProfile p;
    p.launch(p.unit(), 0, {});
    // Two units with one launch each give occurrences 0 and 1 for the region to span.
    p.launch(p.unit(), 0, {});
    ReplayCompositionCandidateRow& candidate = p.profile.replay_composition_candidates.at(p.candidate);
    candidate.device_id = 4;
    candidate.identity_policy = c.identity;
    candidate.segment_launch_count = 2;
    candidate.pattern_length = 1;
    candidate.full_repeat_count = 2;
    candidate.boundary_policy = CompositionBoundaryPolicy::direct_observed_graph_launch;
    const ReplayCompositionRegionId region = p.profile.replay_composition_regions.append(
        {.candidate_id = p.candidate, .region_order = 3, .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
         .last_launch_occurrence_id = GraphLaunchOccurrenceId{1}, .start_ns = 100, .end_ns = 2600,
         .observed_launch_count = 2, .expected_launch_count = 2,
         .status = ReplayCompositionStatus::unrecognized_body_mismatch});
    // One region member per occurrence, so the member count and the observed count agree at 2.
    for (std::uint32_t k = 0; k < 2; ++k) {
      p.profile.replay_composition_region_members.append(
          {.region_id = region, .member_order = k, .graph_launch_occurrence_id = GraphLaunchOccurrenceId{k}});
    }
    const GraphReplayRows rows = build_graph_replay_rows(p.profile, c.source_kind, 1);
    ASSERT_EQ(rows.regions.size(), 1u);
    const AclGraphReconstructionRegionRow row = rows.regions[0];
    // Region and candidate ids carry the same prefix whatever the provider.
    EXPECT_EQ(row.region_id, "aclgraph-reconstruction-region-0");
    EXPECT_EQ(row.candidate_id, "aclgraph-composition-candidate-0");
    EXPECT_EQ(row.graph_provider, c.provider);
    EXPECT_EQ(row.device_id, 4u);
    EXPECT_EQ(row.region_order, 3u);
    EXPECT_EQ(row.status, "unrecognized_body_mismatch");
    EXPECT_EQ(row.boundary_policy, "direct_observed_graph_launch");
    // Order and shape policies are never set in this test, so their default words appear.
    EXPECT_EQ(row.order_policy, "device_execution_order");
    EXPECT_EQ(row.shape_policy, "unclassified");
    // (2600 − 100) ns is 2.5 µs.
    EXPECT_DOUBLE_EQ(row.dur_us, 2.5);
    EXPECT_EQ(row.raw_json,
              "{\"native_region_id\":0,\"native_candidate_id\":0,\"region_member_count\":2,"
              "\"segment_launch_count\":2,\"leading_launch_count\":0,\"pattern_length\":1,"
              "\"full_repeat_count\":2,\"trailing_launch_count\":0}");
  }
}

TEST(GraphReplayRows, EachInconsistencyFailsTheWholeCallWithItsMessage) {
  struct Case {
    std::function<void(ReplayProfile&)> change;
    const char* message;
  };
  // Returns the profile's only region by reference so cases can edit it in place.
  const auto region = [](ReplayProfile& p) -> ReplayCompositionRegionRow& {
    return p.profile.replay_composition_regions.at(ReplayCompositionRegionId{0});
  };
  // Each case breaks one rule. It may put an absent or out-of-range id on a unit, region member,
  // region or launch member. It may make a region end before it starts, or give an observed launch
  // count that differs from the region's single member.
  const std::vector<Case> cases = {
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).launch_trace_event_id = TraceEventId{}; },
       "ReplayUnitRow launch_trace_event_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).graph_template_id = GraphTemplateId{3}; },
       "ReplayUnitRow graph_template_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_units.at(ReplayUnitId{0}).source_ref_id = SourceRefId{9}; },
       "ReplayUnitRow source_ref_id is out of range"},
      {[](ReplayProfile& p) { p.profile.replay_composition_region_members.append({.region_id = ReplayCompositionRegionId{1}}); },
       "ReplayCompositionRegionMemberRow region id is out of range"},
      {[](ReplayProfile& p) {
         p.profile.replay_composition_region_members.append(
             {.region_id = ReplayCompositionRegionId{0}, .graph_launch_occurrence_id = GraphLaunchOccurrenceId{5}});
       },
       "ReplayCompositionRegionMemberRow launch id is out of range"},
      {[&](ReplayProfile& p) { region(p).candidate_id = ReplayCompositionCandidateId{1}; },
       "ReplayCompositionRegionRow candidate id is out of range"},
      {[&](ReplayProfile& p) { region(p).first_launch_occurrence_id = GraphLaunchOccurrenceId{}; },
       "ReplayCompositionRegionRow launch bounds are out of range"},
      {[&](ReplayProfile& p) { region(p).last_launch_occurrence_id = GraphLaunchOccurrenceId{2}; },
       "ReplayCompositionRegionRow launch bounds are out of range"},
      {[&](ReplayProfile& p) { region(p).end_ns = region(p).start_ns - 1; },
       "ReplayCompositionRegionRow has a negative duration"},
      {[&](ReplayProfile& p) { region(p).observed_launch_count = 2; },
       "ReplayCompositionRegionRow observed launch count disagrees with region membership"},
      {[](ReplayProfile& p) {
         p.profile.replay_unit_launch_members.at(ReplayUnitLaunchMemberId{0}).graph_launch_occurrence_id =
             GraphLaunchOccurrenceId{};
       },
       "ReplayUnitLaunchMemberRow occurrence id is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ReplayProfile p("CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite");
    const ReplayUnitId unit = p.unit();
    p.launch(unit, 0, {});
    const ReplayCompositionRegionId id = p.profile.replay_composition_regions.append(
        {.candidate_id = p.candidate, .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
         .last_launch_occurrence_id = GraphLaunchOccurrenceId{0}, .start_ns = 10, .end_ns = 20,
         .observed_launch_count = 1});
    p.profile.replay_composition_region_members.append(
        {.region_id = id, .graph_launch_occurrence_id = GraphLaunchOccurrenceId{0}});
    p.profile.replay_units.at(unit).replay_composition_region_id = id;
    // The unaltered profile must build, so any thrown message comes from the case's one change.
    ASSERT_NO_THROW(build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 0));
    c.change(p);
    // message_of runs the call and yields the message it throws.
    EXPECT_EQ(testing::message_of([&] { build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 0); }), c.message);
  }
}

TEST(GraphReplayRows, AnEmptyProfileGivesNoRows) {
  ReplayProfile p;
  // An empty profile builds no rows under an arbitrary source kind, and the call does not throw.
  const GraphReplayRows rows = build_graph_replay_rows(p.profile, "x", 0);
  EXPECT_TRUE(rows.replays.empty());
  EXPECT_TRUE(rows.envelopes.empty());
  EXPECT_TRUE(rows.regions.empty());
}

}  // namespace
}  // namespace quillmoth
