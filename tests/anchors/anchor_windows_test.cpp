/*
 * These tests check how anchor windows link trace events to anchors. Each remaining event on a
 * device is linked to the first anchor of that device starting at or after the event's end. Anchor
 * events, runtime-call events, reconciled duplicates and masked events are not linked. Every
 * anchor with links gets one slot. links_by_event reduces the result to text ids.
 * expect_slots_sum_their_links checks that slots run in rising anchor_idx, and that each slot's
 * count, duration sum and first and last step index match its links in aux_order.
 */
#include "anchors/anchor_windows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;
using testing::run_rule_set;

// Event text id -> anchor text id of every link.
std::map<std::string, std::string> links_by_event(const AnchorWindows& windows) {
  std::map<std::string, std::string> links;
  // The map keeps one anchor per event text id, so these tests rely on each event being linked at
  // most once.
  for (const AuxLinkRow& link : windows.aux_links) links[link.aux_event_id] = link.anchor_id;
  return links;
}

void expect_slots_sum_their_links(const AnchorWindows& windows) {
  std::map<std::string, std::vector<const AuxLinkRow*>> by_anchor;
  for (const AuxLinkRow& link : windows.aux_links) by_anchor[link.anchor_id].push_back(&link);
  // The number of slots must equal the number of distinct linked anchors, so an anchor without
  // links must have no slot.
  ASSERT_EQ(by_anchor.size(), windows.aux_slots.size());
  for (std::size_t i = 0; i < windows.aux_slots.size(); ++i) {
    const AnchorAuxSlotRow& slot = windows.aux_slots[i];
    if (i > 0) {
      EXPECT_LT(windows.aux_slots[i - 1].anchor_idx, slot.anchor_idx);
    }
    const auto& links = by_anchor[slot.anchor_id];
    ASSERT_EQ(slot.aux_event_count, links.size()) << slot.anchor_id;
    double sum = 0.0;
    for (std::size_t k = 0; k < links.size(); ++k) {
      // aux_order is 1-based and follows the order of the links in aux_links.
      EXPECT_EQ(links[k]->aux_order, k + 1) << slot.anchor_id;
      sum += links[k]->aux_dur_us;
    }
    // Equality is exact, so the slot's duration must be summed in link order, as this loop does.
    EXPECT_EQ(slot.aux_dur_us, sum) << slot.anchor_id;
    EXPECT_EQ(slot.aux_start_step_idx, links.front()->aux_step_idx);
    EXPECT_EQ(slot.aux_end_step_idx, links.back()->aux_step_idx);
  }
}

// Device 0 has anchors starting at 100, 200 and 200 again; device 1 none.
TEST(AssignAnchorWindows, EventsGoToTheFirstAnchorStartingAtOrAfterTheirEnd) {
  ProfileBuilder b;
  const TraceEventId a0_event = b.event(0, 1, 100, 150, "gemm");
  b.anchor(0, 100, 150, a0_event);
  b.anchor(0, 200, 250, b.event(0, 1, 200, 250, "gemm"));
  b.anchor(0, 200, 260, b.event(0, 1, 200, 260, "gemm"));
  struct Case {
    const char* what;
    std::int64_t start;
    std::int64_t end;
    std::uint32_t device;
    const char* anchor;  // nullptr: not linked
  };
  // Anchors start at 100, 200 and 200. An event ending at 100 takes anchor-0, one ending at 101
  // takes anchor-1, and 150..150 takes anchor-1. An event ending at 200 takes anchor-1, the first
  // of the two equal starts in table order. An event ending at 210 or later has no start at or
  // after it.
  const Case cases[] = {
      {"long before the first anchor", -50, -5, 0, "anchor-0"},
      {"ending where the first anchor starts", 40, 100, 0, "anchor-0"},
      {"ending one nanosecond later", 40, 101, 0, "anchor-1"},
      {"zero length between anchors", 150, 150, 0, "anchor-1"},
      {"ending at two equal starts", 160, 200, 0, "anchor-1"},
      {"overlapping the last start", 190, 210, 0, nullptr},
      {"after every anchor", 300, 400, 0, nullptr},
      {"on a device without anchors", 0, 10, 1, nullptr},
  };
  std::vector<TraceEventId> events;
  for (const Case& c : cases) events.push_back(b.event(c.device, 3, c.start, c.end, "memcpy"));

  // The 7 is db_idx, and it is copied onto every slot and link.
  const AnchorWindows windows = assign_anchor_windows(b.profile, 7, nullptr);
  const std::map<std::string, std::string> links = links_by_event(windows);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto it = links.find("event-" + std::to_string(events[i].value));
    const Case& c = cases[i];
    if (c.anchor == nullptr) {
      EXPECT_EQ(it, links.end()) << c.what;
    } else {
      ASSERT_NE(it, links.end()) << c.what;
      EXPECT_EQ(it->second, c.anchor) << c.what;
    }
  }
  // Cases 0 and 1 go to anchor-0 and cases 2 to 4 go to anchor-1. The three anchors' own events
  // are excluded.
  EXPECT_EQ(links.size(), 5u) << "anchor events are never linked";
  expect_slots_sum_their_links(windows);

  ASSERT_EQ(windows.aux_slots.size(), 2u) << "the second of two equal starts gets no slot";
  const AnchorAuxSlotRow& first = windows.aux_slots[0];
  EXPECT_EQ(first.anchor_id, "anchor-0");
  EXPECT_EQ(first.db_idx, 7u);
  EXPECT_EQ(first.device_id, 0u);
  EXPECT_EQ(first.anchor_idx, 1u);
  // anchor_step_idx is the value of the anchor's own trace event id.
  EXPECT_EQ(first.anchor_step_idx, a0_event.value);
  EXPECT_EQ(first.aux_event_count, 2u);
  // The two links last 45 ns (-50..-5) and 60 ns (40..100).
  EXPECT_DOUBLE_EQ(first.aux_dur_us, 0.045 + 0.06);
  EXPECT_TRUE(first.raw_json.empty());

  const AuxLinkRow& link = windows.aux_links.front();
  EXPECT_EQ(link.aux_event_id, "event-" + std::to_string(events[0].value));
  EXPECT_EQ(link.db_idx, 7u);
  EXPECT_EQ(link.aux_step_idx, events[0].value);
  EXPECT_EQ(link.link_type, "prelude");
  EXPECT_EQ(link.reason, "unanchored_event_before_anchor");
  EXPECT_EQ(link.aux_kind, "memcpy");
  EXPECT_DOUBLE_EQ(link.aux_dur_us, 0.045);
  EXPECT_TRUE(link.raw_json.empty());
  // Links are grouped by anchor, so index 3 is case 3. It is the zero-length event at 150, with
  // duration 0.
  const AuxLinkRow& zero = windows.aux_links[3];
  EXPECT_EQ(zero.aux_dur_us, 0.0);
}

// Events out of time order miss the device's remembered answer, so these
// edges are found by the binary search itself: an event ending exactly at
// an anchor's start belongs to that anchor, also when two anchors share it.
TEST(AssignAnchorWindows, AnEventEndingOnAnAnchorStartIsItsOwnAlsoOutOfOrder) {
  ProfileBuilder b;
  b.anchor(0, 100, 150);  // anchor-0
  b.anchor(0, 200, 250);  // anchor-1
  b.anchor(0, 200, 260);  // anchor-2
  b.anchor(0, 300, 350);  // anchor-3
  const TraceEventId late = b.event(0, 3, 260, 290, "memcpy");
  // The four linked events are made in the time order 260, 180, 90, 290, deliberately out of
  // order.
  const TraceEventId on_second = b.event(0, 3, 180, 200, "memcpy");
  const TraceEventId on_first = b.event(0, 3, 90, 100, "memcpy");
  const TraceEventId on_last = b.event(0, 3, 290, 300, "memcpy");
  const TraceEventId past_last = b.event(0, 3, 290, 301, "memcpy");
  const std::map<std::string, std::string> links = links_by_event(assign_anchor_windows(b.profile, 0, nullptr));
  const auto id = [](TraceEventId event) { return "event-" + std::to_string(event.value); };
  EXPECT_EQ(links, (std::map<std::string, std::string>{
                       {id(late), "anchor-3"},
                       {id(on_second), "anchor-1"},
                       {id(on_first), "anchor-0"},
                       {id(on_last), "anchor-3"},
                   }));
  EXPECT_EQ(links.count(id(past_last)), 0u) << "ending after the last start links nowhere";
}

// anchor-0 (start 500) is appended before anchor-1 (start 100). An event ending at 90 must still
// find anchor-1 first, and the event ending at 400 finds anchor-0.
TEST(AssignAnchorWindows, AnchorsInAnyTableOrderAreSearchedByStart) {
  ProfileBuilder b;
  b.anchor(0, 500, 600);                       // anchor-0, no trace event
  b.anchor(0, 100, 200);                       // anchor-1
  b.anchor(1, 50, 60);                         // anchor-2
  const TraceEventId early = b.event(0, 1, 0, 90);
  const TraceEventId late = b.event(0, 1, 300, 400);
  const TraceEventId other = b.event(1, 1, 0, 50, nullptr);
  const AnchorWindows windows = build_anchor_windows(b.profile, 0);
  EXPECT_EQ(links_by_event(windows), (std::map<std::string, std::string>{
                                         {"event-" + std::to_string(early.value), "anchor-1"},
                                         {"event-" + std::to_string(late.value), "anchor-0"},
                                         {"event-" + std::to_string(other.value), "anchor-2"},
                                     }));
  ASSERT_EQ(windows.aux_slots.size(), 3u);
  EXPECT_EQ(windows.aux_slots[0].anchor_id, "anchor-0");
  // 4294967295 is the largest uint32_t value.
  EXPECT_EQ(windows.aux_slots[0].anchor_step_idx, 4294967295u) << "an anchor without a trace event joins no event";
  // Links run by anchor, so index 2 is the device-1 event. It was made with a null raw name, which
  // gives an empty aux_kind.
  EXPECT_EQ(windows.aux_links[2].aux_kind, "");
  expect_slots_sum_their_links(windows);
}

TEST(AssignAnchorWindows, SkipsRuntimeCallsDuplicatesAndUnattributedEvents) {
  ProfileBuilder b;
  b.anchor(0, 1000, 1100, b.event(0, 1, 1000, 1100));
  const TraceEventId runtime = b.event(0, 1, 0, 10);
  // This runtime call has the same source ref and row id as event `runtime`. The expected links
  // leave that event out.
  b.profile.runtime_calls.append({
      .source_ref_id = b.source,
      .source_row_id = b.profile.trace_events.at(runtime).source_row_id,
      .provider = RuntimeProvider::cuda,
      .clock_domain = ClockDomain::profiler_host,
      .correlation_kind = CorrelationKind::cuda_correlation_id,
      .end_ns = 10,
  });
  const TraceEventId canonical = b.event(0, 1, 20, 30);
  const TraceEventId duplicate = b.event(0, 1, 21, 29);
  // One reconciled decision covers `canonical` and `duplicate`. Only the canonical event is
  // linked.
  b.profile.event_reconciliation.decisions.push_back(
      {.decision_index = 0, .status = ReconciliationStatus::reconciled, .canonical_event_id = canonical});
  b.profile.event_reconciliation.members.push_back({.decision_index = 0, .event_id = canonical});
  b.profile.event_reconciliation.members.push_back({.decision_index = 0, .event_id = duplicate});
  const TraceEventId masked = b.event(0, 1, 40, 50);

  const std::string canonical_text = "event-" + std::to_string(canonical.value);
  const std::string masked_text = "event-" + std::to_string(masked.value);
  EXPECT_EQ(links_by_event(build_anchor_windows(b.profile, 0)),
            (std::map<std::string, std::string>{{canonical_text, "anchor-0"}, {masked_text, "anchor-0"}}));

  // There is one flag per trace event, with 1 meaning attributed. Clearing the flag for `masked`
  // removes its link.
  std::vector<std::uint8_t> flags(b.profile.trace_events.size(), 1);
  flags[masked.value] = 0;
  const CostAttributionMask mask(flags);
  EXPECT_EQ(links_by_event(assign_anchor_windows(b.profile, 0, &mask)),
            (std::map<std::string, std::string>{{canonical_text, "anchor-0"}}));

  // A mask one entry shorter than the trace event table is rejected rather than read past its end.
  flags.pop_back();
  const CostAttributionMask short_mask(flags);
  EXPECT_EQ(message_of([&] { assign_anchor_windows(b.profile, 0, &short_mask); }),
            "cost-attribution event id is out of range");
}

TEST(AssignAnchorWindows, EmptyProfilesAndBrokenReferences) {
  ProfileBuilder no_anchors;
  no_anchors.event(0, 1, 0, 10);
  const AnchorWindows empty = build_anchor_windows(no_anchors.profile, 0);
  EXPECT_TRUE(empty.aux_slots.empty());
  EXPECT_TRUE(empty.aux_links.empty());

  ProfileBuilder dangling;
  dangling.anchor(0, 0, 10, TraceEventId{5});
  EXPECT_EQ(message_of([&] { build_anchor_windows(dangling.profile, 0); }), "AnchorRow trace_event_id is out of range");

  ProfileBuilder bad_name;
  bad_name.anchor(0, 100, 110);
  // This event ends at 10, before the anchor at 100, so it would be linked. Its raw name 99 is
  // then looked up and fails.
  bad_name.profile.trace_events.append({
      .source_ref_id = bad_name.source,
      .source_row_id = 1,
      .stream_id = 0u,
      .end_ns = 10,
      .raw_name = SymbolId{99},
  });
  EXPECT_EQ(message_of([&] { build_anchor_windows(bad_name.profile, 0); }), "SymbolId is out of range");
}

// Under the program's rule set only the copies of a CUDA profile are charged
// to the kernels after them; synchronisations and the kernels are not.
TEST(BuildAttributedAnchorWindows, ChargesOnlyAttributedWork) {
  // The trace events are 0 copy, 1 sync, 2 gemm, 3 copy and 4 gemm. The two gemm kernels become
  // anchor-0 and anchor-1.
  ProfileBuilder b("cuda_nsys_sqlite");
  b.task(0, 0, 10, "KERNEL", "CudaAux:Copy");
  b.task(0, 10, 20, "CUDA_SYNC_AUX");
  b.task(0, 30, 50, "KERNEL", "gemm_kernel");
  b.task(0, 60, 70, "KERNEL", "CudaAux:Copy");
  b.task(0, 80, 90, "KERNEL", "gemm_kernel");
  RulePolicySet rules = run_rule_set();
  const FlatAnchorBuildSummary summary = build_flat_anchors(b.profile, rules);
  ASSERT_EQ(b.profile.anchors.size(), 2u);

  // The 2 is db_idx. The attributed build derives its mask from the rule set and leaves the sync
  // event (event-1) unlinked.
  const AnchorWindows windows = build_attributed_anchor_windows(b.profile, run_rule_set(), 2);
  EXPECT_EQ(links_by_event(windows),
            (std::map<std::string, std::string>{{"event-0", "anchor-0"}, {"event-3", "anchor-1"}}));
  // Passing the task classifications already made by build_flat_anchors must give the same links
  // as classifying again.
  const AnchorWindows reused = build_attributed_anchor_windows(b.profile, run_rule_set(), 2, &summary.task_classifications);
  EXPECT_EQ(links_by_event(reused), links_by_event(windows));
  EXPECT_EQ(links_by_event(build_anchor_windows(b.profile, 2)).size(), 3u) << "without a mask the sync is linked too";
}

}  // namespace
}  // namespace quillmoth
