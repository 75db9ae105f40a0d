/*
 * Tests build_repeat_labels. It turns one member's events, anchors and loop-tree rows into one
 * region for each repeat node whose first iteration holds a collective observation. The label is
 * "M", the unit length as four digits, a colon, and the first ten hex digits of the SHA-1 of a
 * label text. For a motif, that text is "motif=" followed by the unit's elements joined by "|".
 * Each element is role:family:display label, and for collectives it is "collective:family:op
 * type". The fixtures build inputs through CollectiveFixture. The last tests also pass the regions
 * through group_collective_candidates to check that their order carries over into the occurrence
 * numbers.
 */
#include "relations/collective_repeat_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/sha1.hpp"
#include "relations/collective_pairing.hpp"
#include "relations/collective_test_support.hpp"

namespace quillmoth {
namespace {

using testing::CollectiveFixture;

// Rebuilds the expected label from a unit length string and the exact label text, so each test
// states the text the label is hashed from.
std::string label_of(const char* unit_length, const std::string& label_text) {
  return std::string("M") + unit_length + ":" + sha1_hex(label_text).substr(0, 10);
}

// The label of the one region of a fixture, or "<none>".
std::string only_label(const CollectiveFixture& fixture) {
  // Also fails the calling test if more than one region comes back.
  const std::vector<CollectiveRepeatRegion> regions = build_repeat_labels(fixture.input());
  if (regions.empty()) return "<none>";
  EXPECT_EQ(regions.size(), 1u);
  return regions.front().repeat_label;
}

// Operations 0 and 1 are the copy kernel and the all-reduce, listed as occurrence 0. The
// two-element unit cannot be shortened, so the length is 0002. The compute element keeps its raw
// label, and the collective's third field is its op type.
TEST(RepeatLabels, RegionOfARepeatHoldingACollective) {
  CollectiveFixture fixture;
  fixture.db_name = "rank1.db";
  fixture.db_idx = 2;
  fixture.device_id = 5;
  const std::uint32_t copy = fixture.add_compute("aclnnInplaceCopy_TensorMoveAiCore_TensorMove");
  const std::uint32_t reduce = fixture.add_all_reduce();
  VizNodeRow& node = fixture.add_node("node-N157");
  node.first_anchor_idx = 183;
  fixture.list("node-N157", 0, {copy, reduce});

  const std::vector<CollectiveRepeatRegion> regions = build_repeat_labels(fixture.input());
  ASSERT_EQ(regions.size(), 1u);
  const CollectiveRepeatRegion& region = regions.front();
  EXPECT_EQ(region.db_name, "rank1.db");
  EXPECT_EQ(region.db_idx, 2u);
  EXPECT_EQ(region.device_id, 5u);
  EXPECT_EQ(region.member_key, "rank1.db:db02:dev5");
  EXPECT_EQ(region.node_id, "node-N157");
  // The local node id is copied from the node row, which add_node derives from the text after the
  // first hyphen.
  EXPECT_EQ(region.local_node_id, "N157");
  EXPECT_EQ(region.first_anchor_idx, 183u);
  EXPECT_EQ(region.repeat_label,
            label_of("0002", "motif=compute:compute:aclnnInplaceCopy_TensorMoveAiCore_TensorMove|"
                             "collective:comm:allReduce"));
  // Regions leave this step unpaired: the occurrence stays 0 and the pair id stays empty until
  // group_collective_candidates fills them in.
  EXPECT_EQ(region.occurrence_index, 0u);
  EXPECT_EQ(region.pair_id, "");
}

// None of these nodes yields a region. N1's first iteration has no collective, and N2's anchors
// point to a missing anchor or a missing event. N3 and N4 fail the exact kind-or-type match. N5
// lists nothing.
TEST(RepeatLabels, NodesWithoutCollectiveObservationsHaveNoRegion) {
  CollectiveFixture fixture;
  const std::uint32_t a = fixture.add_compute("a");
  const std::uint32_t reduce = fixture.add_all_reduce();
  fixture.add_node("node-N1");
  fixture.list("node-N1", 0, {a});  // compute only
  fixture.add_node("node-N2");
  fixture.node_anchors.push_back({.node_id = "node-N2", .anchor_id = "anchor-99"});  // anchor not in the input
  fixture.anchors.push_back({.anchor_id = "anchor-7", .event_id = "event-77"});      // event not in the input
  fixture.node_anchors.push_back({.node_id = "node-N2", .anchor_id = "anchor-7"});
  fixture.add_node("node-N3", "Repeat", "repeat");  // neither kind nor type matches
  fixture.list("node-N3", 0, {reduce});
  fixture.add_node("node-N4", "seq", "Seq");
  fixture.list("node-N4", 0, {reduce});
  fixture.add_node("node-N5");  // no node-anchor rows
  EXPECT_EQ(only_label(fixture), "<none>");
}

TEST(RepeatLabels, UnitIsTheShortestRepeatingPrefix) {
  struct Case {
    const char* what;
    const char* first_iteration;  // letters are compute kernels, R an all-reduce
    const char* unit_length;
    const char* label_text;
  };
  // The unit is the shortest prefix whose length divides the sequence and repeats across it. For
  // RAR, a period of 2 would fit the letters but does not divide 3, so the whole sequence of 3 is
  // the unit. RRRR reduces to one element.
  const Case cases[] = {
      {"three units", "ABRABRABR", "0003", "motif=compute:compute:A|compute:compute:B|collective:comm:allReduce"},
      {"two units", "RARA", "0002", "motif=collective:comm:allReduce|compute:compute:A"},
      {"a period that does not divide", "RAR", "0003",
       "motif=collective:comm:allReduce|compute:compute:A|collective:comm:allReduce"},
      {"one element repeated", "RRRR", "0001", "motif=collective:comm:allReduce"},
  };
  for (const Case& c : cases) {
    CollectiveFixture fixture;
    std::vector<std::uint32_t> ops;
    for (const char* letter = c.first_iteration; *letter != '\0'; ++letter) {
      ops.push_back(*letter == 'R' ? fixture.add_all_reduce() : fixture.add_compute(std::string(1, *letter)));
    }
    fixture.add_node("node-N1");
    fixture.list("node-N1", 0, ops);
    EXPECT_EQ(only_label(fixture), label_of(c.unit_length, c.label_text)) << c.what;
  }
}

// Regions compare by their first iteration's unit only: a repeat of
// "A R A R" and one of "A R" carry one label, whatever their later
// iterations and iteration counts.
TEST(RepeatLabels, OnlyTheFirstIterationCounts) {
  CollectiveFixture fixture;
  std::vector<std::uint32_t> ops;
  for (int i = 0; i < 8; ++i) ops.push_back(i % 2 == 0 ? fixture.add_compute("A") : fixture.add_all_reduce());
  const std::uint32_t other = fixture.add_compute("Z");
  fixture.add_node("node-N1").first_anchor_idx = 1;
  // Node N1's iteration 0 is A R A R, which has unit 2. Node N2's smallest iteration, 1, is ops 6
  // and 7, which are A and R. Both therefore hash "A R" whatever their later iterations hold.
  fixture.list("node-N1", 0, {ops[0], ops[1], ops[2], ops[3]});
  fixture.list("node-N1", 1, {ops[4], other});
  fixture.add_node("node-N2").first_anchor_idx = 7;
  // The iterations arrive out of order; the smallest number is the first.
  fixture.list("node-N2", 3, {other, other});
  fixture.list("node-N2", 1, {ops[6], ops[7]});
  const std::vector<CollectiveRepeatRegion> regions = build_repeat_labels(fixture.input());
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].repeat_label, label_of("0002", "motif=compute:compute:A|collective:comm:allReduce"));
  EXPECT_EQ(regions[1].repeat_label, regions[0].repeat_label);
}

TEST(RepeatLabels, FirstIterationIsOrderedByAnchorOrderThenStart) {
  CollectiveFixture fixture;
  // Start times are passed in reverse of their add order. The two compute kernels share anchor
  // order 0, so their start times of 100 and 200 place early before late. The all-reduce's order 2
  // puts it last.
  const std::uint32_t late = fixture.add_compute("late", 200);
  const std::uint32_t early = fixture.add_compute("early", 100);
  const std::uint32_t reduce = fixture.add_all_reduce(300, 400);
  fixture.add_node("node-N1");
  fixture.node_anchors.push_back({.node_id = "node-N1", .anchor_id = "anchor-" + std::to_string(reduce),
                                  .occurrence_idx = 4, .anchor_order = 2});
  fixture.node_anchors.push_back({.node_id = "node-N1", .anchor_id = "anchor-" + std::to_string(late),
                                  .occurrence_idx = 4, .anchor_order = 0});
  fixture.node_anchors.push_back({.node_id = "node-N1", .anchor_id = "anchor-" + std::to_string(early),
                                  .occurrence_idx = 4, .anchor_order = 0});
  EXPECT_EQ(only_label(fixture),
            label_of("0003", "motif=compute:compute:early|compute:compute:late|collective:comm:allReduce"));
}

TEST(RepeatLabels, KeepRawFamiliesAndRolesOfOtherWork) {
  const auto label_with = [](const char* role, const char* family, const char* collective_family) {
    CollectiveFixture fixture;
    const std::uint32_t kernel = fixture.add_op(role, family, "k");
    const std::uint32_t reduce = fixture.add_op("comm", collective_family, "anything");
    fixture.add_node("node-N1");
    fixture.list("node-N1", 0, {kernel, reduce});
    return only_label(fixture);
  };
  // Family and role text go into the label exactly as given, so letter case alone changes the
  // hash. The collective's family stays raw as well, while its third field is the normalized op
  // type, allReduce.
  EXPECT_NE(label_with("compute", "MatMul", "HcclAllReduce"), label_with("compute", "matmul", "HcclAllReduce"));
  EXPECT_NE(label_with("Compute", "MatMul", "HcclAllReduce"), label_with("compute", "MatMul", "HcclAllReduce"));
  EXPECT_EQ(label_with("compute", "MatMul", "HcclAllReduce"),
            label_of("0002", "motif=compute:MatMul:k|collective:HcclAllReduce:allReduce"));
}

// Iteration numbers are unsigned: -1 is the largest, and a node seen only
// in that iteration has no first iteration to name.
TEST(RepeatLabels, NodeSeenOnlyInTheLastIterationNumber) {
  CollectiveFixture fixture;
  const std::uint32_t reduce = fixture.add_all_reduce();
  const std::uint32_t a = fixture.add_compute("A");
  fixture.add_node("node-N1");
  // -1 wraps to the largest unsigned iteration, and with only that iteration the label text is
  // "collectives=" with unit length 0000. Adding iteration 2147483647, which is smaller as an
  // unsigned value, supplies a first iteration, and the motif label follows.
  fixture.list("node-N1", -1, {reduce});
  EXPECT_EQ(only_label(fixture), label_of("0000", "collectives="));
  fixture.list("node-N1", 2147483647, {a, reduce});
  EXPECT_EQ(only_label(fixture), label_of("0002", "motif=compute:compute:A|collective:comm:allReduce"));
}

TEST(RepeatLabels, RegionsAreSortedByDatabaseDeviceAndFirstAnchor) {
  CollectiveFixture fixture;
  const std::uint32_t reduce = fixture.add_all_reduce();
  const auto add = [&](const char* id, std::int32_t device, std::uint32_t first, const char* local) {
    VizNodeRow& node = fixture.add_node(id);
    node.device_id = device;
    node.first_anchor_idx = first;
    node.local_node_id = local;
    fixture.list(id, 0, {reduce});
  };
  add("node-a", 1, 5, "N1");
  add("node-b", 0, 9, "N2");
  add("node-c", 0, 3, "N4");
  add("node-d", 0, 3, "N3");
  std::string order;
  for (const CollectiveRepeatRegion& region : build_repeat_labels(fixture.input())) order += region.node_id + " ";
  // Regions are sorted by device and then by first anchor, so device 0 comes before device 1 and
  // anchor 3 before anchor 9. node-d and node-c tie on both, so the local ids N3 and N4 decide,
  // putting d before c even though its node id sorts later.
  EXPECT_EQ(order, "node-d node-c node-b node-a ");
}

// One loop listed under two views: its nodes differ only in their node id.
// Whichever order they come in, they leave in node id order, so the pairing,
// which numbers a member's regions in that order, gives each node the same
// occurrence.
TEST(RepeatLabels, RegionsAlikeInEveryOtherKeyFollowTheirNodeId) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "listed w, v" : "listed v, w");
    CollectiveFixture fixture;
    const std::uint32_t reduce = fixture.add_all_reduce();
    for (const char* id : reversed ? std::vector{"node-w", "node-v"} : std::vector{"node-v", "node-w"}) {
      VizNodeRow& node = fixture.add_node(id);
      node.first_anchor_idx = 3;
      node.local_node_id = "N3";
      fixture.list(id, 0, {reduce});
    }
    const std::vector<CollectiveRepeatRegion> regions = build_repeat_labels(fixture.input());
    std::string order;
    for (const CollectiveRepeatRegion& region : regions) order += region.node_id + " ";
    EXPECT_EQ(order, "node-v node-w ");
    std::string paired;
    for (const CollectiveRepeatRegion& region : group_collective_candidates(regions)) {
      paired += region.node_id + ":" + std::to_string(region.occurrence_index) + " ";
    }
    // Both nodes share first anchor 3 and local id N3. They leave in node id order, and the
    // pairing therefore numbers node-v 1 and node-w 2 whichever was listed first.
    EXPECT_EQ(paired, "node-v:1 node-w:2 ");
  }
}

// A text that several rows carry finds the last of them, whether the rows
// are numbered by position or not.
TEST(RepeatLabels, RepeatedIdsFindTheLaterRow) {
  CollectiveFixture fixture;
  const std::uint32_t kernel = fixture.add_compute("first");
  const std::uint32_t reduce = fixture.add_all_reduce();
  // The copied row keeps id "event-0", so anchor-0 resolves to the later row labeled "second". The
  // two "a-x" anchor rows resolve to the later one, which points at event-1, the all-reduce. With
  // anchor order 5 after the listed 0 and 1, the sequence is second, R, R: three elements with no
  // shorter dividing period.
  SidecarEventRow replacement = fixture.events[kernel];
  replacement.label = "second";
  fixture.events.push_back(replacement);  // a later "event-0"
  fixture.anchors.push_back({.anchor_id = "a-x", .anchor_idx = 9, .event_id = "event-0"});
  fixture.anchors.push_back({.anchor_id = "a-x", .anchor_idx = 9, .event_id = "event-1"});
  fixture.add_node("node-N1");
  fixture.list("node-N1", 0, {kernel, reduce});
  fixture.node_anchors.push_back({.node_id = "node-N1", .anchor_id = "a-x", .anchor_order = 5});
  EXPECT_EQ(only_label(fixture), label_of("0003", "motif=compute:compute:second|collective:comm:allReduce|"
                                                  "collective:comm:allReduce"));
}

}  // namespace
}  // namespace quillmoth
