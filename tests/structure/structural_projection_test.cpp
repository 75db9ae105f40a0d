/*
 * Tests build_structural_projection, which turns each token of a profile into a
 * StructuralProjectionToken carrying its anchor kind and text, its self time, and the work and
 * idle time in the gap before it on its device. Times are nanoseconds in the profile and
 * microseconds in the results, so 100 ns reads as 0.1. The fixtures are small enough to trace by
 * hand, and traces below check each figure, including the optional CostAttributionMask that drops
 * events from gaps, stream splitting by device, wait detection, and link checks that run only when
 * tokens exist.
 */
#include "structure/structural_projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProjectionFixture;

// Absolute tolerance for microsecond figures derived from whole nanoseconds.
constexpr double kTolerance = 1e-12;

// Token A over [0, 100) and B over [300, 400) on device 0; B's gap [100, 300)
// holds a compute task clipped to [100, 150), a communication operation over
// [120, 200) and a wait over [200, 260).
struct GapExample {
  ProjectionFixture fixture;
  TraceEventId compute;
  TraceEventId comm;
  TraceEventId wait;

  // Event ids follow insertion order: a 0, b 1, compute 2, comm 3, wait 4; the mask test indexes
  // its flags by them.
  GapExample() {
    const TraceEventId a = fixture.add_event(0, 0, 100, "A");
    const TraceEventId b = fixture.add_event(0, 300, 400, "B");
    compute = fixture.add_event(0, 50, 150, "gemm");
    comm = fixture.add_event(0, 120, 200, "allreduce");
    wait = fixture.add_event(0, 200, 260, "sync");
    fixture.add_task(compute, "KERNEL_AICORE");
    fixture.add_communication(comm);
    fixture.add_task(wait, "EVENT_WAIT_SQE");
    fixture.add_token(1, 0, 0, 100, "A", a);
    fixture.add_token(1, 0, 300, 400, "B", b);
  }
};

TEST(StructuralProjection, WorkedGapExample) {
  GapExample example;
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(example.fixture.profile);
  ASSERT_EQ(tokens.size(), 2u);
  const StructuralProjectionToken& a = tokens[0];
  EXPECT_TRUE(a.cost_measured);
  // A is the first token on its device, so it has no gap to fill.
  EXPECT_EQ(a.aux_events, 0.0);
  EXPECT_EQ(a.idle_us, 0.0);
  EXPECT_NEAR(a.self_us, 0.1, kTolerance);

  const StructuralProjectionToken& b = tokens[1];
  EXPECT_EQ(b.symbol_text, "B");
  EXPECT_EQ(b.anchor_kind_text, "exec");
  // All three events touch B's gap [100, 300), so all three count.
  EXPECT_EQ(b.aux_events, 3.0);
  // Clipped durations are summed, overlap counted in each event: 50 + 80 + 60 = 190 ns.
  EXPECT_NEAR(b.aux_us, 0.19, kTolerance);
  // Compute keeps only [100, 120), 20 ns; its [120, 150) overlaps the communication and is counted
  // there.
  EXPECT_NEAR(b.aux_compute_us, 0.02, kTolerance);
  EXPECT_NEAR(b.aux_comm_us, 0.08, kTolerance);
  // Idle is the 200 ns gap less the 100 ns [100, 200) under compute or communication; the wait
  // adds no busy time.
  EXPECT_NEAR(b.idle_us, 0.10, kTolerance);
  EXPECT_NEAR(b.self_us, 0.1, kTolerance);
}

TEST(StructuralProjection, MaskKeepsOnlyAttributedEventsInGaps) {
  GapExample example;
  std::vector<std::uint8_t> flags(example.fixture.profile.trace_events.size(), 1);
  // Flags are indexed by trace event id; 0 drops the communication from attribution.
  flags[example.comm.value] = 0;
  CostAttributionMask mask(flags);
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(example.fixture.profile, &mask);
  EXPECT_EQ(tokens[1].aux_events, 2.0);
  EXPECT_NEAR(tokens[1].aux_comm_us, 0.0, kTolerance);
  // With no communication overlap, compute keeps all of [100, 150), 50 ns, and idle becomes 200 −
  // 50 = 150 ns.
  EXPECT_NEAR(tokens[1].aux_compute_us, 0.05, kTolerance);
  EXPECT_NEAR(tokens[1].idle_us, 0.15, kTolerance);

  // Two flags cover only events 0 and 1, so reading compute, id 2, is out of range.
  flags.resize(2);
  mask = CostAttributionMask(flags);
  EXPECT_EQ(message_of([&] { build_structural_projection(example.fixture.profile, &mask); }),
            "cost-attribution event id is out of range");
}

TEST(StructuralProjection, GapFiguresOnTheEdges) {
  // A communication operation whose task also names a collective is counted
  // once; where communication and compute overlap, the overlap is
  // communication; an anchor's own event is never gap work, even on another
  // device's anchor.
  ProjectionFixture fixture;
  const TraceEventId other_anchor_event = fixture.add_event(0, 10, 20, "elsewhere");
  const TraceEventId both = fixture.add_event(0, 10, 40, "hcom");
  fixture.add_task(both, "COMM", "hcom_allReduce");
  fixture.add_communication(both);
  fixture.add_task(fixture.add_event(0, 30, 50, "gemm"));
  fixture.add_token(1, 0, 0, 10, "A");
  fixture.add_token(1, 0, 60, 70, "B");
  // C sits on device 1 but its anchor event is a device-0 event.
  fixture.add_token(1, 1, 0, 5, "C", other_anchor_event);
  // The device-2 gap has no events at all: all idle.
  fixture.add_token(1, 2, 0, 5, "D");
  fixture.add_token(1, 2, 15, 25, "E");
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  // B's gap is [10, 60), 50 ns: the elsewhere event is skipped as C's anchor event, hcom counts
  // once for 30 ns of communication, and gemm [30, 50) keeps only [40, 50) as compute.
  const StructuralProjectionToken& b = tokens[1];
  EXPECT_EQ(b.aux_events, 2.0);
  // 30 + 20 = 50 ns of full clipped durations; idle is 50 − 40 = 10 ns, the stretch [50, 60).
  EXPECT_NEAR(b.aux_us, 0.05, kTolerance);
  EXPECT_NEAR(b.aux_comm_us, 0.03, kTolerance);
  EXPECT_NEAR(b.aux_compute_us, 0.01, kTolerance);
  EXPECT_NEAR(b.idle_us, 0.01, kTolerance);
  // E's gap [5, 15) is on device 2, which has no events, so all 10 ns are idle.
  const StructuralProjectionToken& e = tokens[4];
  EXPECT_EQ(e.aux_events, 0.0);
  EXPECT_NEAR(e.idle_us, 0.01, kTolerance);
}

TEST(StructuralProjection, OneLongEventCountsInEveryGapItOverlaps) {
  ProjectionFixture fixture;
  fixture.add_task(fixture.add_event(0, 0, 1000, "gemm"));
  // Tokens sit at [0, 50), [100, 150) and so on, so each later token's gap is the 50 ns before it,
  // all inside the one event.
  for (int i = 0; i < 5; ++i) fixture.add_token(1, 0, 100 * i, 100 * i + 50, "T");
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  // The first token has no gap, so the event does not count there.
  EXPECT_EQ(tokens[0].aux_events, 0.0);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(tokens[i].aux_events, 1.0) << i;
    EXPECT_NEAR(tokens[i].aux_compute_us, 0.05, kTolerance) << i;
    EXPECT_NEAR(tokens[i].idle_us, 0.0, kTolerance) << i;
  }
}

TEST(StructuralProjection, SelfTimeGoesToCollectivesThenToTheSmallestAnchor) {
  ProjectionFixture fixture;
  fixture.add_token(1, 0, 0, 100, "A");    // anchor 0
  fixture.add_token(1, 0, 50, 150, "B");   // anchor 1: owns [100, 150)
  fixture.add_token(3, 0, 60, 80, "C");    // collective: owns [60, 80)
  fixture.add_token(1, 0, 200, 200, "Z");  // zero length: nothing
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  // C's [60, 80) is taken first; A keeps [0, 60) and [80, 100), 80 ns, including the parts it
  // shares with B, which is just as long; B keeps only [100, 150).
  EXPECT_NEAR(tokens[0].self_us, 0.08, kTolerance);
  EXPECT_NEAR(tokens[1].self_us, 0.05, kTolerance);
  EXPECT_NEAR(tokens[2].self_us, 0.02, kTolerance);
  EXPECT_EQ(tokens[2].anchor_kind, AnchorKind::collective);
  EXPECT_EQ(tokens[3].self_us, 0.0);
  // B and C start inside A and get no gap; Z's gap [150, 200) is idle.
  EXPECT_EQ(tokens[1].idle_us, 0.0);
  EXPECT_EQ(tokens[2].idle_us, 0.0);
  EXPECT_NEAR(tokens[3].idle_us, 0.05, kTolerance);
}

TEST(StructuralProjection, KindsTextsAndStreams) {
  ProjectionFixture fixture;
  const std::uint32_t codes[] = {1, 2, 3, 4, 5, 6, 7, 0, 9};
  const AnchorKind kinds[] = {AnchorKind::exec,    AnchorKind::graph_template, AnchorKind::collective,
                              AnchorKind::unknown, AnchorKind::graph_h,        AnchorKind::graph_l,
                              AnchorKind::graph_t, AnchorKind::unknown,        AnchorKind::unknown};
  // Device is 8 − i % 3, so tokens 0, 3, 6 go to device 8, tokens 1, 4, 7 to 7 and tokens 2, 5, 8
  // to 6; token 0 alone has no symbol. Codes 4, 0 and 9 all read as unknown.
  for (std::uint32_t i = 0; i < 9; ++i) fixture.add_token(codes[i], 8 - i % 3, 10 * i, 10 * i + 5, i == 0 ? "" : "K");
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(fixture.profile);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(tokens[i].anchor_kind, kinds[i]) << "code " << codes[i];
    EXPECT_EQ(tokens[i].anchor_kind_text, anchor_kind_name(kinds[i]));
  }
  EXPECT_EQ(tokens[0].symbol_text, "");
  EXPECT_EQ(anchor_kind_name(AnchorKind::graph_launch_activity), "graph_launch_activity");
  EXPECT_EQ(anchor_kind_name(static_cast<AnchorKind>(42)), "unknown");

  // Streams come out in ascending device order, 6 to 8.
  const StructuralProjectionStreams streams = build_projection_streams(fixture.profile);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].device_id, 6u);
  EXPECT_EQ(streams[2].device_id, 8u);
  ASSERT_EQ(streams[2].tokens.size(), 3u);
  // The second device-8 token is token 3, and it keeps its profile-wide sequence index 3.
  EXPECT_EQ(streams[2].tokens[1].sequence_index, 3u);
}

TEST(StructuralProjection, WaitEventsByAnyOfTheirNames) {
  ProjectionFixture fixture;
  const TraceEventId by_name = fixture.add_event(0, 0, 1, "aclrtStreamWaitEvent");
  const TraceEventId by_task = fixture.add_event(0, 0, 1, "Kernel");
  const TraceEventId plain = fixture.add_event(0, 0, 1, "Kernel");
  fixture.add_task(by_task, "EVENT_WAIT");
  fixture.add_task(plain, "AI_CORE");
  const NativeIr& profile = fixture.profile;
  // A wait is found by the event name alone, or by the task type when the task row is passed; the
  // same Kernel event without its task is not a wait.
  EXPECT_TRUE(is_wait_event(profile, profile.trace_events.at(by_name), nullptr));
  EXPECT_TRUE(is_wait_event(profile, profile.trace_events.at(by_task), &profile.tasks.at(TaskId{0})));
  EXPECT_FALSE(is_wait_event(profile, profile.trace_events.at(by_task), nullptr));
  EXPECT_FALSE(is_wait_event(profile, profile.trace_events.at(plain), &profile.tasks.at(TaskId{1})));
}

TEST(StructuralProjection, RefusesBrokenLinks) {
  struct Case {
    const char* what;
    void (*breakage)(ProjectionFixture&);
    const char* message;
  };
  const Case cases[] = {
      {"token of a missing anchor",
       [](ProjectionFixture& f) { f.profile.tokens.append({
           .anchor_id = AnchorId{9},
           .sequence_index = 1u,
           .end_ns = 1,
       }); },
       "TokenRow anchor_id is out of range"},
      {"anchor of a missing event",
       [](ProjectionFixture& f) {
         AnchorRow anchor;
         anchor.trace_event_id = TraceEventId{7};
         f.profile.anchors.append(anchor);
       },
       "AnchorRow trace_event_id is out of range"},
      {"task of a missing event", [](ProjectionFixture& f) { f.add_task(TraceEventId{7}); },
       "TaskRow trace_event_id is out of range"},
      {"communication of no event", [](ProjectionFixture& f) { f.add_communication(TraceEventId{}); },
       "CommunicationOpRow trace_event_id is out of range"},
      {"token ending before it starts", [](ProjectionFixture& f) { f.add_token(1, 0, 50, 40, "X"); },
       "StructuralProjectionToken has negative duration"},
  };
  // Each case starts from one valid token A and then adds one broken link or a token ending before
  // it starts.
  for (const Case& c : cases) {
    ProjectionFixture fixture;
    fixture.add_token(1, 0, 0, 10, "A");
    c.breakage(fixture);
    EXPECT_EQ(message_of([&] { build_structural_projection(fixture.profile); }), c.message) << c.what;
  }
  // Without tokens the links are not read at all.
  ProjectionFixture empty;
  // The task points at a missing event, yet with no tokens both builders return empty without
  // throwing.
  empty.add_task(TraceEventId{7});
  EXPECT_TRUE(build_structural_projection(empty.profile).empty());
  EXPECT_TRUE(build_projection_streams(empty.profile).empty());
}

}  // namespace
}  // namespace quillmoth
