/*
 * Checks that recognize_exact_replay_compositions turns the recognised regions of exact candidates
 * into replay units, graph templates and trace events. It also checks that recognition rejects
 * candidate rows whose invariants were broken after they were built. Each test first runs
 * find_replay_composition_candidates, directly or through recognize, because recognition reads the
 * candidate, slot, region and member rows that call writes. describe_units renders each unit as
 * one line so whole outputs can be compared. Other tests check which overlapping regions become
 * ambiguous, which order policy a device uses, and which device ids are returned.
 */
#include "ascend/exact_compositions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "aclgraph_test_support.hpp"
#include "ascend/composition_candidates.hpp"
#include "composition_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::CompositionProfile;

// A line per replay unit: its event, its region, and its members as
// launch:slot-index pairs.
std::string describe_units(const NativeIr& p) {
  // describe_replay_unit_events gives one line per unit, read here in the same order as
  // replay_units.
  std::istringstream events(testing::describe_replay_unit_events(p));
  std::ostringstream out;
  std::string line;
  for (const ReplayUnitRow& unit : p.replay_units) {
    std::getline(events, line);
    out << line << " region " << unit.replay_composition_region_id.value << ':';
    for (const ReplayUnitLaunchMemberRow& member : p.replay_unit_launch_members) {
      if (member.replay_unit_id != unit.id) continue;
      // Each member is shown as its launch id and the index of the slot it fills.
      out << ' ' << member.graph_launch_occurrence_id.value << ':'
          << p.replay_composition_slots.at(member.replay_composition_slot_id).slot_index;
    }
    out << '\n';
  }
  return out.str();
}

// Returns the ids of devices that have exact candidates; a later test shows this holds even when
// no unit is produced.
std::set<std::uint32_t> recognize(NativeIr& profile, const LaunchesWithoutBodyCapability& without = {}) {
  find_replay_composition_candidates(profile, without);
  return recognize_exact_replay_compositions(profile, "ascend_sqlite_hot_path", "run/p.db");
}

TEST(ExactReplayCompositions, EveryRecognisedRepeatIsAUnitAndEqualPatternsShareATemplate) {
  CompositionProfile b;
  b.launches(0, "WXXYABBCABBCABBC", "HLLTHLLTHLLTHLLT", 1000);
  // Device 1's second repeat starts with body T instead of H, so its region 5 gives no unit while
  // regions 4 and 6 do.
  b.launches(1, "ABBCABBCABBC", "HLLTTLLTHLLT", 100000);  // the middle repeat has another head
  b.launches(2, "DEDEDE", "HLHLHL", 200000);
  EXPECT_EQ(recognize(b.profile), (std::set<std::uint32_t>{0, 1, 2}));
  // A unit spans from its first launch's start to its last launch's end: launches 0 to 3 start at
  // 1000 to 4000 and last 500 ns each, giving [1000, 4500]. The leading W X X Y pass and the A B B
  // C repeats share template T1.
  EXPECT_EQ(describe_units(b.profile),
            "GraphReplayUnit ExactT1 device 0 stream 10 [1000, 4500] region 0: 0:0 1:1 2:2 3:3\n"
            "GraphReplayUnit ExactT1 device 0 stream 10 [5000, 8500] region 1: 4:0 5:1 6:2 7:3\n"
            "GraphReplayUnit ExactT1 device 0 stream 10 [9000, 12500] region 2: 8:0 9:1 10:2 11:3\n"
            "GraphReplayUnit ExactT1 device 0 stream 10 [13000, 16500] region 3: 12:0 13:1 14:2 15:3\n"
            "GraphReplayUnit ExactT1 device 1 stream 10 [100000, 103500] region 4: 16:0 17:1 18:2 19:3\n"
            "GraphReplayUnit ExactT1 device 1 stream 10 [108000, 111500] region 6: 24:0 25:1 26:2 27:3\n"
            "GraphReplayUnit ExactT2 device 2 stream 10 [200000, 201500] region 7: 28:0 29:1\n"
            "GraphReplayUnit ExactT2 device 2 stream 10 [202000, 203500] region 8: 30:0 31:1\n"
            "GraphReplayUnit ExactT2 device 2 stream 10 [204000, 205500] region 9: 32:0 33:1\n");

  // One source for all units; one template per distinct slot text, named by it.
  ASSERT_EQ(b.profile.source_refs.size(), 2u);
  // Row 0 is the fixture's own source, so row 1 is the single source added for all units.
  const SourceRefRow& source = b.profile.source_refs[1];
  EXPECT_EQ(source.source_kind, "ascend_sqlite_hot_path");
  EXPECT_EQ(source.source_path, "run/p.db");
  EXPECT_EQ(source.source_table, "ACLGRAPH_REPLAY_UNIT");
  const auto hash = [&](char body) { return std::to_string(signature_hash(std::string(1, body))); };
  ASSERT_EQ(b.profile.graph_templates.size(), 2u);
  // The template hash lists, for each slot, its index, its body template's hash and a number that
  // follows the slot's role. Head, layer, layer, tail give 1, 2, 2, 3, and device 2's generic
  // slots give 6.
  EXPECT_EQ(b.profile.graph_templates[0].body_sequence_hash,
            signature_hash("exact_replay_composition_v1\n0:" + hash('H') + ":1\n1:" + hash('L') + ":2\n2:" +
                           hash('L') + ":2\n3:" + hash('T') + ":3\n"));
  EXPECT_EQ(b.profile.graph_templates[0].capture_group_size, 4u);
  EXPECT_EQ(b.profile.graph_templates[1].body_sequence_hash,
            signature_hash("exact_replay_composition_v1\n0:" + hash('H') + ":6\n1:" + hash('L') + ":6\n"));
  for (const ReplayUnitRow& unit : b.profile.replay_units) {
    const TraceEventRow& event = b.profile.trace_events.at(unit.launch_trace_event_id);
    // Each unit's launch event points back at its region through a source row id equal to the
    // region id plus one.
    EXPECT_EQ(event.source_row_id, std::int64_t{unit.replay_composition_region_id.value} + 1);
    EXPECT_EQ(event.source_ref_id, source.id);
    EXPECT_FALSE(unit.first_anchor_id.valid());
  }
}

// Replays of one device never overlap: of two recognised regions that do,
// the later one is ambiguous evidence and gives no unit.
TEST(ExactReplayCompositions, ARegionOverlappingTheLastUnitOfItsDeviceIsAmbiguous) {
  struct Case {
    const char* name;
    std::function<void(CompositionProfile&)> build;
    std::vector<std::uint32_t> unit_regions;
    std::vector<std::uint32_t> ambiguous_regions;
  };
  const Case cases[] = {
      {"launches pipelined over two streams",
       [](CompositionProfile& b) { b.launches(0, "AAAA", "HHHH", 1000, 1000, 1500); }, {0, 2}, {1, 3}},
      {"a layered pass that ends after the first repeat starts",
       [](CompositionProfile& b) {
         b.launches(0, "WXXY", "HLLT", 1000);
         // The leading pass ends at 4500, after the first repeat starts at 4200, so region 1 is
         // ambiguous. The one-shot region 0 and repeats 2 and 3 still become units.
         b.launches(0, "ABBCABBCABBC", "HLLTHLLTHLLT", 4200);
       },
       {0, 2, 3}, {1}},
      {"launches submitted out of device order",
       [](CompositionProfile& b) {
         const auto l = b.launches(0, "AAAA", "HHHH", 1000);
         // Host-order regions 4 to 7 hold launches 0, 2, 1, 3. Region 6 (launch 1, starting at
         // 2000) begins before region 5's unit ends at 3500, so it is ambiguous. The device-order
         // regions 0 to 3 give no units because the device also has host-order candidates.
         b.activity({l[0], l[2], l[1], l[3]});
       },
       {4, 5, 7}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionProfile b;
    c.build(b);
    recognize(b.profile);
    std::vector<std::uint32_t> unit_regions;
    for (const ReplayUnitRow& unit : b.profile.replay_units) unit_regions.push_back(unit.replay_composition_region_id.value);
    std::vector<std::uint32_t> ambiguous_regions;
    for (const ReplayCompositionRegionRow& region : b.profile.replay_composition_regions) {
      if (region.status == ReplayCompositionStatus::unrecognized_ambiguous_launch_evidence) {
        ambiguous_regions.push_back(region.id.value);
      }
    }
    EXPECT_EQ(unit_regions, c.unit_regions);
    EXPECT_EQ(ambiguous_regions, c.ambiguous_regions);
  }
}

TEST(ExactReplayCompositions, ADeviceWithCandidatesOfBothOrdersUsesTheHostSubmissionOnes) {
  CompositionProfile b;
  // Table order interleaves the devices; the host submitted device 1's launches first.
  std::vector<GraphLaunchOccurrenceId> device0;
  std::vector<GraphLaunchOccurrenceId> device1;
  for (int i = 0; i < 3; ++i) {
    device0.push_back(b.launch(0, 'A', 'H', 1000 + 1000 * i, 500));
    device1.push_back(b.launch(1, 'B', 'L', 1200 + 1000 * i, 500));
  }
  // All three of device 1's launches are submitted before any of device 0's.
  std::vector<GraphLaunchOccurrenceId> submitted = device1;
  submitted.insert(submitted.end(), device0.begin(), device0.end());
  b.activity(submitted);
  recognize(b.profile);
  // Each device gets one candidate per order policy, and each device's three launches become three
  // units.
  ASSERT_EQ(b.profile.replay_composition_candidates.size(), 4u);
  ASSERT_EQ(b.profile.replay_units.size(), 6u);
  for (const ReplayUnitRow& unit : b.profile.replay_units) {
    const auto& region = b.profile.replay_composition_regions.at(unit.replay_composition_region_id);
    EXPECT_EQ(b.profile.replay_composition_candidates.at(region.candidate_id).order_policy,
              CompositionOrderPolicy::host_submission_order);
  }
}

TEST(ExactReplayCompositions, DevicesWithExactCandidatesAreReturnedEvenWithoutUnits) {
  struct Case {
    const char* name;
    const char* graphs;
    const char* bodies;
    bool all_without_capability;
    std::set<std::uint32_t> devices;
    std::size_t sources;
    std::size_t templates;
  };
  // '!' splits "AB!AB" into two segments that do not repeat, so there is no exact candidate and
  // recognition adds no source or template. A slot without a body template still returns its
  // device but makes no template. With every launch lacking capability, the template is made but
  // no region is recognised.
  const Case cases[] = {
      {"no exact candidate", "AB!AB", "HL-HL", false, {}, 1, 0},
      {"a slot without a body template", "ABABAB", "-LHLHL", false, {0}, 2, 0},
      {"complete slots but no recognised region", "AAA", "HHH", true, {0}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionProfile b;
    const auto launches = b.launches(0, c.graphs, c.bodies, 1000);
    LaunchesWithoutBodyCapability without;
    if (c.all_without_capability) without.insert(launches.begin(), launches.end());
    EXPECT_EQ(recognize(b.profile, without), c.devices);
    EXPECT_EQ(b.profile.source_refs.size(), c.sources);
    EXPECT_EQ(b.profile.graph_templates.size(), c.templates);
    EXPECT_TRUE(b.profile.replay_units.empty());
  }
}

TEST(ExactReplayCompositions, CandidateRowsThatBreakTheirOwnInvariantsAreInternalErrors) {
  struct Case {
    const char* name;
    std::function<void(NativeIr&)> corrupt;
    const char* message;
  };
  // The fixture gives one candidate with slots 0 (H) and 1 (L) and regions 0 to 2 of two members
  // each. So member 3 is region 1's L launch, and body row 3 belongs to launch 3.
  const Case cases[] = {
      {"a second slot at one position",
       [](NativeIr& p) {
         const auto& slot = p.replay_composition_slots[0];
         p.replay_composition_slots.append({
             .candidate_id = slot.candidate_id,
             .slot_index = slot.slot_index,
             .captured_graph_instance_id = slot.captured_graph_instance_id,
             .graph_slot_template_id = slot.graph_slot_template_id,
             .replay_body_template_id = slot.replay_body_template_id,
             .slot_role = slot.slot_role,
             .record_connection_id = slot.record_connection_id,
         });
       },
       "exact replay composition has invalid slot membership"},
      {"a region count that disagrees with the pattern",
       [](NativeIr& p) { p.replay_composition_regions.at(ReplayCompositionRegionId{1}).expected_launch_count = 3; },
       "recognized exact replay region violates projection invariants"},
      {"a region without duration",
       [](NativeIr& p) {
         auto& region = p.replay_composition_regions.at(ReplayCompositionRegionId{1});
         // Setting the end equal to the start leaves region 1 with zero duration.
         region.end_ns = region.start_ns;
       },
       "recognized exact replay region violates projection invariants"},
      {"a member in another slot",
       [](NativeIr& p) { p.replay_composition_region_members.at(ReplayCompositionRegionMemberId{3}).slot_index = 0; },
       "recognized exact replay region lost ordered slot membership"},
      {"a launch whose body changed",
       [](NativeIr& p) {
         p.graph_launch_bodies.at(GraphLaunchBodyId{3}).replay_body_template_id =
             p.graph_launch_bodies[2].replay_body_template_id;
       },
       "recognized exact replay region body no longer matches slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionProfile b;
    b.launches(0, "ABABAB", "HLHLHL", 1000);
    find_replay_composition_candidates(b.profile, {});
    c.corrupt(b.profile);
    // Recognition must throw std::logic_error with the exact message; reaching the next line means
    // no error was raised.
    try {
      recognize_exact_replay_compositions(b.profile, "ascend_sqlite_hot_path", "run/p.db");
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quillmoth
