/*
 * Checks the search for a repeating tail in a launch sequence and the candidate rows built from
 * it. find_repeat_period is compared against fixed cases and against slow_repeat_period on random
 * input, while find_replay_composition_candidates runs on CompositionProfile fixtures whose
 * letters pick graphs and bodies. The text from describe_compositions is compared whole, so each
 * candidate's counts and slot roles, and each region's launches, slots and status, are all checked
 * in order. Other tests check evidence hashes, slot identities, order policies chosen from host
 * launch batches, and the errors raised for references to missing rows.
 */
#include "ascend/composition_candidates.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "composition_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::CompositionProfile;
using testing::describe_compositions;

// The periodic-suffix search done the slow way: for every period, walk back
// from the end to the last value that differs from the one a period later.
RepeatPeriod slow_repeat_period(const std::vector<std::int64_t>& values, std::uint64_t minimum_repeats) {
  const std::uint64_t n = values.size();
  // Fewer values than the minimum, or a minimum of at most one, gives the empty RepeatPeriod, so a
  // single occurrence never counts as a pattern.
  if (minimum_repeats <= 1 || n < minimum_repeats) return {};
  RepeatPeriod best;
  bool found = false;
  // Only periods that fit minimum_repeats times into n are tried; for example, n = 16 with a
  // minimum of 3 allows p up to 5.
  for (std::uint64_t p = 1; p <= n / minimum_repeats; ++p) {
    std::uint64_t f = 0;
    // Scans from the right for the last position whose value differs from the one p further on; f
    // stays 0 when the whole sequence has period p. For "ABABABA" and p = 1, values[5] = 'B'
    // differs from values[6] = 'A', so f = 6.
    for (std::uint64_t k = n - p; k >= 1; --k) {
      if (values[k - 1] != values[k - 1 + p]) {
        f = k;
        break;
      }
    }
    // g is the length of the periodic suffix and h the number of whole periods in it, with g % p
    // values left over at the end. For "ABABABA" and p = 2, f = 0, g = 7, h = 3 and one value
    // trails.
    const std::uint64_t g = n - f;
    const std::uint64_t h = g / p;
    if (h < minimum_repeats) continue;
    // Keeps the period with the shortest prefix and breaks ties by more repeats, so for "AAAAAA"
    // period 1 (6 repeats) beats period 2 (3 repeats). Because the comparison is strict, an equal
    // prefix with equal repeats keeps the smaller period, which is found first.
    if (!found || f < best.prefix_length || (f == best.prefix_length && h > best.repeat_count)) {
      // Stored as prefix length, period, repeat count and leftover count, the same order as the
      // expectations below.
      best = {f, p, h, g % p};
      found = true;
    }
  }
  return best;
}

// Each character becomes its own value, so a letter string can stand for a sequence of ids.
std::vector<std::int64_t> letters(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FindRepeatPeriod, FindsTheLongestPeriodicSuffix) {
  struct Case {
    const char* values;
    std::uint64_t minimum_repeats;
    RepeatPeriod expected;
  };
  // Each expectation reads prefix, period, repeats, trailing; in the layered model "WXXY" is the
  // prefix and "ABBC" repeats three times.
  const Case cases[] = {
      {"ABABABA", 3, {0, 2, 3, 1}},          // a trailing launch begins the pattern again
      {"XABABAB", 3, {1, 2, 3, 0}},          // one leading launch
      {"AAAAAA", 3, {0, 1, 6, 0}},           // period 1 with 6 repeats beats period 2 with 3
      {"WXXYABBCABBCABBC", 3, {4, 4, 3, 0}}, // the layered model
      {"AB", 3, {}},                         // shorter than three repeats
      {"ABCABDABC", 3, {}},                  // no period repeated three times
      {"AAAA", 1, {}},                       // a minimum of one repeat is no pattern
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_repeat_period(letters(c.values), c.minimum_repeats), c.expected) << c.values;
  }
}

TEST(FindRepeatPeriod, AgreesWithTheSlowSearchOnRandomSequences) {
  // The fixed seed keeps all 3000 rounds reproducible: up to 39 values over one to three symbols,
  // with minimums of 2 to 4.
  std::mt19937 random(20);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::int64_t> values(random() % 40);
    const std::uint32_t alphabet = 1 + random() % 3;
    for (std::int64_t& value : values) value = random() % alphabet;
    // Make long repeated stretches common, not just chance short ones.
    if (round % 2 == 0 && values.size() > 4) {
      const std::size_t period = 1 + random() % 4;
      // Copying each value from one period back, starting a little past the first period, makes
      // everything from that point on periodic.
      for (std::size_t i = random() % 4 + period; i < values.size(); ++i) values[i] = values[i - period];
    }
    const std::uint64_t minimum = 2 + random() % 3;
    const RepeatPeriod expected = slow_repeat_period(values, minimum);
    const RepeatPeriod found = find_repeat_period(values, minimum);
    ASSERT_EQ(found, expected) << "round " << round;
  }
}

TEST(ReplayCompositionCandidates, ALayeredLeadingPassIsACandidateOfItsOwn) {
  CompositionProfile b;
  // Launches 0 to 3 run graphs W, X, X, Y and launches 4 to 15 repeat A, B, B, C, with both passes
  // carrying the bodies H, L, L, T.
  b.launches(0, "WXXYABBCABBCABBC", "HLLTHLLTHLLTHLLT", 1000);
  // The empty set marks no launch as lacking body capability.
  find_replay_composition_candidates(b.profile, {});
  EXPECT_EQ(describe_compositions(b.profile),
            "candidate 0 device 0: captured_graph_instance device_execution_order head_repeated_layer_tail "
            "exact_one_shot_leading_composition, 4 = 0 + 4 x 1 + 0\n"
            "  slot 0 head H\n  slot 1 layer L\n  slot 2 layer L\n  slot 3 tail T\n"
            "  region 0: launches 0 1 2 3, slots 0 1 2 3, 4/4 recognized_complete_pattern\n"
            "candidate 1 device 0: captured_graph_instance device_execution_order head_repeated_layer_tail "
            "exact_periodic_suffix, 16 = 4 + 4 x 3 + 0\n"
            "  slot 0 head H\n  slot 1 layer L\n  slot 2 layer L\n  slot 3 tail T\n"
            "  region 0: launches 4 5 6 7, slots 0 1 2 3, 4/4 recognized_complete_pattern\n"
            "  region 1: launches 8 9 10 11, slots 0 1 2 3, 4/4 recognized_complete_pattern\n"
            "  region 2: launches 12 13 14 15, slots 0 1 2 3, 4/4 recognized_complete_pattern\n");
  const auto& one_shot = b.profile.replay_composition_candidates[0];
  // The numbers in the evidence text are captured graph instance ids in pattern order. Instances
  // are created in the order W, X, Y, A, B, C, so W X X Y gives 0 1 1 2 and A B B C gives 3 4 4 5.
  EXPECT_EQ(one_shot.evidence_hash,
            signature_hash("captured_graph_instance\ndevice_execution_order\nexact_one_shot_leading_composition\n"
                           "0\n1\n1\n2\n"));
  const auto& periodic = b.profile.replay_composition_candidates[1];
  EXPECT_EQ(periodic.evidence_hash, signature_hash("captured_graph_instance\ndevice_execution_order\n3\n4\n4\n5\n"));
  // The periodic candidate's pattern starts at launch 4, while its segment starts at launch 0 and
  // so includes the leading launches.
  EXPECT_EQ(periodic.pattern_first_launch_occurrence_id, GraphLaunchOccurrenceId{4});
  EXPECT_EQ(periodic.first_launch_occurrence_id, GraphLaunchOccurrenceId{0});
  // Slot rows 0 to 3 belong to the one-shot candidate, so row 4 is the periodic candidate's head
  // slot, tied to graph A and record connection 1000 plus the code of 'A'.
  EXPECT_EQ(b.profile.replay_composition_slots[4].captured_graph_instance_id, b.instance(0, 'A'));
  EXPECT_EQ(b.profile.replay_composition_slots[4].record_connection_id, 1000 + 'A');
}

TEST(ReplayCompositionCandidates, ALeadingPassOfAnotherShapeIsLeadingContext) {
  CompositionProfile b;
  // The leading bodies H, L, T, T differ from the repeated H, L, L, T, so no one-shot candidate
  // forms. Those launches become region 0 with no slots, expecting 0 launches.
  b.launches(0, "WXXYABBCABBCABBC", "HLTTHLLTHLLTHLLT", 1000);
  find_replay_composition_candidates(b.profile, {});
  EXPECT_EQ(describe_compositions(b.profile),
      "candidate 0 device 0: captured_graph_instance device_execution_order head_repeated_layer_tail "
      "exact_periodic_suffix, 16 = 4 + 4 x 3 + 0\n"
      "  slot 0 head H\n  slot 1 layer L\n  slot 2 layer L\n  slot 3 tail T\n"
      "  region 0: launches 0 1 2 3, slots - - - -, 4/0 unrecognized_leading_context\n"
      "  region 1: launches 4 5 6 7, slots 0 1 2 3, 4/4 recognized_complete_pattern\n"
      "  region 2: launches 8 9 10 11, slots 0 1 2 3, 4/4 recognized_complete_pattern\n"
      "  region 3: launches 12 13 14 15, slots 0 1 2 3, 4/4 recognized_complete_pattern\n");

  // Without body capability among the leading launches, that is their status.
  CompositionProfile c;
  const auto launches = c.launches(0, "WXXYABBCABBCABBC", "HLTTHLLTHLLTHLLT", 1000);
  // Marking launch 2 as lacking body capability changes region 0's status to
  // unrecognized_missing_body_capability.
  find_replay_composition_candidates(c.profile, {launches[2]});
  EXPECT_EQ(c.profile.replay_composition_regions[0].status, ReplayCompositionStatus::unrecognized_missing_body_capability);
}

// The first launch that differs from the pattern decides a region's status.
TEST(ReplayCompositionCandidates, RegionStatusesFollowTheBodiesOfTheirLaunches) {
  using S = ReplayCompositionStatus;
  struct Case {
    const char* name;
    const char* graphs;
    const char* bodies;
    std::vector<std::uint32_t> without_capability;
    std::vector<S> statuses;
  };
  // In bodies, '-' is a launch without a body, and without_capability lists the launch numbers to
  // mark. In the last case the first repeat's head has no body, so no slot can be defined and
  // every region reports missing body evidence.
  const Case cases[] = {
      {"a trailing launch", "ABABABA", "HLHLHLH", {},
       {S::recognized_complete_pattern, S::recognized_complete_pattern, S::recognized_complete_pattern,
        S::unrecognized_incomplete_tail}},
      {"a trailing launch of another body", "ABABABA", "HLHLHLL", {},
       {S::recognized_complete_pattern, S::recognized_complete_pattern, S::recognized_complete_pattern,
        S::unrecognized_body_mismatch}},
      {"a leading launch", "XABABAB", "THLHLHL", {},
       {S::unrecognized_leading_context, S::recognized_complete_pattern, S::recognized_complete_pattern,
        S::recognized_complete_pattern}},
      {"a launch without body capability", "ABABAB", "HLHLHL", {3},
       {S::recognized_complete_pattern, S::unrecognized_missing_body_capability, S::recognized_complete_pattern}},
      {"a second launch without a body", "ABABAB", "HLH-HL", {},
       {S::recognized_complete_pattern, S::unrecognized_missing_body_evidence, S::recognized_complete_pattern}},
      {"another first body before a missing one", "ABABAB", "HLT-HL", {},
       {S::recognized_complete_pattern, S::unrecognized_body_mismatch, S::recognized_complete_pattern}},
      {"a first repeat without a body defines no slot", "ABABAB", "-LHLHL", {},
       {S::unrecognized_missing_body_evidence, S::unrecognized_missing_body_evidence,
        S::unrecognized_missing_body_evidence}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionProfile b;
    const auto launches = b.launches(0, c.graphs, c.bodies, 1000);
    LaunchesWithoutBodyCapability without;
    for (const std::uint32_t i : c.without_capability) without.insert(launches[i]);
    find_replay_composition_candidates(b.profile, without);
    std::vector<S> statuses;
    for (const ReplayCompositionRegionRow& region : b.profile.replay_composition_regions) statuses.push_back(region.status);
    EXPECT_EQ(statuses, c.statuses);
  }
}

TEST(ReplayCompositionCandidates, LaunchesWithoutRecordTasksSplitSegmentsPerDevice) {
  CompositionProfile b;
  // Device 1's launches come first in the table; devices are still visited in order.
  b.launches(1, "abababab", "HLHLHLHL", 100);  // no capture identified: graph connection ids
  // Each '!' launch has no record task and splits device 0 into segments: AAA (launches 8 to 10),
  // !! (11, 12), BBB (13 to 15), ! (16) and ABC (17 to 19). The '!' segments become
  // incomplete_launch_evidence candidates, and ABC yields no candidate at all.
  b.launches(0, "AAA!!BBB!ABC", "HHH--LLL-HLT", 1000);  // ABC repeats nothing
  find_replay_composition_candidates(b.profile, {});
  EXPECT_EQ(describe_compositions(b.profile),
            "candidate 0 device 0: captured_graph_instance device_execution_order unclassified "
            "exact_periodic_suffix, 3 = 0 + 1 x 3 + 0\n"
            "  slot 0 generic_slot H\n"
            "  region 0: launches 8, slots 0, 1/1 recognized_complete_pattern\n"
            "  region 1: launches 9, slots 0, 1/1 recognized_complete_pattern\n"
            "  region 2: launches 10, slots 0, 1/1 recognized_complete_pattern\n"
            "candidate 1 device 0: unavailable device_execution_order unclassified incomplete_launch_evidence, "
            "2 = 0 + 0 x 0 + 0\n"
            "  region 0: launches 11 12, slots - -, 2/2 unrecognized_missing_completion_evidence\n"
            "candidate 2 device 0: captured_graph_instance device_execution_order unclassified "
            "exact_periodic_suffix, 3 = 0 + 1 x 3 + 0\n"
            "  slot 0 generic_slot L\n"
            "  region 0: launches 13, slots 0, 1/1 recognized_complete_pattern\n"
            "  region 1: launches 14, slots 0, 1/1 recognized_complete_pattern\n"
            "  region 2: launches 15, slots 0, 1/1 recognized_complete_pattern\n"
            "candidate 3 device 0: unavailable device_execution_order unclassified incomplete_launch_evidence, "
            "1 = 0 + 0 x 0 + 0\n"
            "  region 0: launches 16, slots -, 1/1 unrecognized_missing_completion_evidence\n"
            "candidate 4 device 1: graph_connection device_execution_order unclassified exact_periodic_suffix, "
            "8 = 0 + 2 x 4 + 0\n"
            "  slot 0 generic_slot H\n  slot 1 generic_slot L\n"
            "  region 0: launches 0 1, slots 0 1, 2/2 recognized_complete_pattern\n"
            "  region 1: launches 2 3, slots 0 1, 2/2 recognized_complete_pattern\n"
            "  region 2: launches 4 5, slots 0 1, 2/2 recognized_complete_pattern\n"
            "  region 3: launches 6 7, slots 0 1, 2/2 recognized_complete_pattern\n");
  // Incomplete evidence hashes correlation ids, which are 500 plus the launch number, here 511 and
  // 512.
  EXPECT_EQ(b.profile.replay_composition_candidates[1].evidence_hash,
            signature_hash("incomplete_launch_evidence\ndevice_execution_order\n511\n512\n"));
  // Without identified captures, the identity is the graph connection and the hash lists record
  // connection ids: 1000 plus the codes of 'A' and 'B', since the fixture maps lower-case letters
  // to upper case.
  EXPECT_EQ(b.profile.replay_composition_candidates[4].evidence_hash,
            signature_hash("graph_connection\ndevice_execution_order\n1065\n1066\n"));
  // Slot rows run 0 for candidate 0, 1 for candidate 2, and 2 and 3 for candidate 4, so row 2 is a
  // device 1 slot with no captured instance.
  EXPECT_FALSE(b.profile.replay_composition_slots[2].captured_graph_instance_id.valid());
}

TEST(ReplayCompositionCandidates, HostSubmissionOrderIsUsedWhenTheActivitiesProveOne) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> submitted;  // launch numbers in activity member order
    bool unterminated;
    std::vector<CompositionOrderPolicy> orders;
  };
  using O = CompositionOrderPolicy;
  // A terminated batch that lists each launch once in table order gives only a
  // host_submission_order candidate, and one in another order adds a device_execution_order
  // candidate. Unterminated batches, missing launches and repeated launches give device order
  // only.
  const Case cases[] = {
      {"the table order", {0, 1, 2, 3}, false, {O::host_submission_order}},
      {"another order", {0, 2, 1, 3}, false, {O::device_execution_order, O::host_submission_order}},
      {"an unterminated batch", {0, 1, 2, 3}, true, {O::device_execution_order}},
      {"a launch missing", {0, 1, 2}, false, {O::device_execution_order}},
      {"a launch twice", {0, 1, 2, 2}, false, {O::device_execution_order}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionProfile b;
    const auto launches = b.launches(0, "AAAA", "HHHH", 1000);
    std::vector<GraphLaunchOccurrenceId> submitted;
    for (const std::uint32_t i : c.submitted) submitted.push_back(launches[i]);
    b.activity(submitted, c.unterminated);
    find_replay_composition_candidates(b.profile, {});
    std::vector<O> orders;
    for (const auto& candidate : b.profile.replay_composition_candidates) orders.push_back(candidate.order_policy);
    EXPECT_EQ(orders, c.orders);
  }

  // Regions of the host pass follow the submission order.
  CompositionProfile b;
  const auto launches = b.launches(0, "AAAA", "HHHH", 1000);
  // Launches are submitted as 0, 2, 1, 3, so the host candidate's regions 1 and 2 hold launches 2
  // and 1.
  b.activity({launches[0], launches[2], launches[1], launches[3]});
  find_replay_composition_candidates(b.profile, {});
  const std::string host = describe_compositions(b.profile);
  EXPECT_NE(host.find("  region 1: launches 2, slots 0, 1/1 recognized_complete_pattern\n"
                      "  region 2: launches 1, slots 0, 1/1 recognized_complete_pattern\n"),
            std::string::npos)
      << host;
}

TEST(ReplayCompositionCandidates, ALaunchOfAMissingCaptureFailsBeforeAnyRow) {
  CompositionProfile b;
  b.launches(0, "AAA", "HHH", 1000);
  // Instance 99 was never created, so this launch refers to a capture row that does not exist.
  b.profile.graph_launch_occurrences.append({
      .source_ref_id = b.source,
      .correlation_id = 1,
      .record_connection_id = 1,
      .captured_graph_instance_id = CapturedGraphInstanceId{99},
  });
  EXPECT_EQ(testing::message_of([&] { find_replay_composition_candidates(b.profile, {}); }),
            "CapturedGraphInstanceId is out of range");
  // The error is raised before any candidate row is written.
  EXPECT_TRUE(b.profile.replay_composition_candidates.empty());

  CompositionProfile c;
  const auto launches = c.launches(0, "AAA", "HHH", 1000);
  // Activity 5 does not exist, so adding a member for it must fail the same way.
  c.profile.graph_launch_activity_members.append(GraphLaunchActivityId{5}, launches[0], 0u);
  EXPECT_EQ(testing::message_of([&] { find_replay_composition_candidates(c.profile, {}); }),
            "GraphLaunchActivityId is out of range");
}

}  // namespace
}  // namespace quillmoth
