/*
 * Tests group_collective_candidates, which takes collective repeat regions from any number of
 * members and gives each a pair id and an occurrence number. The `region` helper builds a
 * candidate, and `summary` flattens each output region to one line, so each test can compare the
 * whole output as a list of strings. The tests check four things. Within one label, a member's
 * regions are numbered by first anchor. The kth region of every member shares one pair id.
 * Different labels never share an id. Pair ids follow a fixed field layout.
 */
#include "relations/collective_pairing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoth {
namespace {

// Builds a candidate whose db_name is the member key up to its first colon. The node id defaults
// to "member#first_anchor_idx", so two regions of one member at different anchors get distinct
// ids, and the local node id copies the node id.
CollectiveRepeatRegion region(const std::string& member, std::uint32_t first_anchor_idx, const std::string& label,
                              const std::string& node_id = "") {
  CollectiveRepeatRegion r;
  r.db_name = member.substr(0, member.find(':'));
  r.member_key = member;
  r.first_anchor_idx = first_anchor_idx;
  r.repeat_label = label;
  r.node_id = node_id.empty() ? member + "#" + std::to_string(first_anchor_idx) : node_id;
  r.local_node_id = r.node_id;
  return r;
}

// "pair_id member first_anchor_idx occurrence" per output region.
std::vector<std::string> summary(const std::vector<CollectiveRepeatRegion>& paired) {
  std::vector<std::string> lines;
  for (const CollectiveRepeatRegion& r : paired) {
    lines.push_back(r.pair_id + " " + r.member_key + " " + std::to_string(r.first_anchor_idx) + " " +
                    std::to_string(r.occurrence_index));
  }
  return lines;
}

constexpr const char* kLabel = "M0003:0123456789";

// The input is unsorted. a.db's regions at anchors 10, 40 and 70 are numbered 1, 2 and 3, and
// b.db's single region at 10 is numbered 1, so it shares LP_M003_01 with a.db's first region. The
// output is ordered by pair id and then by member.
TEST(CollectivePairing, KthRegionOfEveryMemberSharesOnePairId) {
  const std::vector<CollectiveRepeatRegion> regions = {
      region("b.db:db01:dev0", 10, kLabel), region("a.db:db00:dev0", 40, kLabel), region("a.db:db00:dev0", 10, kLabel),
      region("a.db:db00:dev0", 70, kLabel)};
  EXPECT_EQ(summary(group_collective_candidates(regions)),
            (std::vector<std::string>{"LP_M003_01_012345 a.db:db00:dev0 10 1", "LP_M003_01_012345 b.db:db01:dev0 10 1",
                                      "LP_M003_02_012345 a.db:db00:dev0 40 2",
                                      "LP_M003_03_012345 a.db:db00:dev0 70 3"}));
}

TEST(CollectivePairing, DifferentLabelsAreNeverPaired) {
  const std::vector<CollectiveRepeatRegion> regions = {region("a.db:db00:dev0", 1, "M0001:aaaaaa0000"),
                                                       region("a.db:db00:dev0", 2, "M0001:bbbbbb0000"),
                                                       region("b.db:db00:dev0", 1, "M0001:bbbbbb0000")};
  EXPECT_EQ(summary(group_collective_candidates(regions)),
            (std::vector<std::string>{"LP_M001_01_aaaaaa a.db:db00:dev0 1 1", "LP_M001_01_bbbbbb a.db:db00:dev0 2 1",
                                      "LP_M001_01_bbbbbb b.db:db00:dev0 1 1"}));
}

// Two labels of one unit length and the same first six digest digits keep
// all their digits, so that their regions stay apart; a third label is not
// affected.
TEST(CollectivePairing, LabelsSharingSixDigitsKeepThemAll) {
  // The two M0002 labels share their first six digits, 86ea2c, so each keeps all ten digits. The
  // M0003 label has the same prefix but a different unit length, so it stays at six.
  const std::vector<CollectiveRepeatRegion> regions = {
      region("a.db:db00:dev0", 1, "M0002:86ea2c1111"), region("a.db:db00:dev0", 2, "M0002:86ea2c2222"),
      region("a.db:db00:dev0", 3, "M0003:86ea2c3333"), region("b.db:db00:dev0", 1, "M0002:86ea2c2222")};
  EXPECT_EQ(summary(group_collective_candidates(regions)),
            (std::vector<std::string>{"LP_M002_01_86ea2c1111 a.db:db00:dev0 1 1",
                                      "LP_M002_01_86ea2c2222 a.db:db00:dev0 2 1",
                                      "LP_M002_01_86ea2c2222 b.db:db00:dev0 1 1",
                                      "LP_M003_01_86ea2c a.db:db00:dev0 3 1"}));
}

TEST(CollectivePairing, PairIdFields) {
  struct Case {
    const char* label;
    std::size_t regions;  // of one member: the last one's occurrence is this
    const char* pair_id;
  };
  // Fields are "LP_M" plus the unit length cut to three digits, the occurrence padded to at least
  // two digits (123 stays whole), and the first six digest characters. A prefix other than M reads
  // as unit 000. A label without a colon gives an empty digest field.
  const Case cases[] = {
      {"M0012:abcdef0123", 1, "LP_M012_01_abcdef"},
      {"M0012:abcdef0123", 7, "LP_M012_07_abcdef"},
      {"M0012:abcdef0123", 123, "LP_M012_123_abcdef"},
      {"M12345:abc", 1, "LP_M12345_01_abc"},
      {"M0000:da39a3ee5e", 1, "LP_M000_01_da39a3"},
      {"X0003:abcdef0123", 1, "LP_M000_01_abcdef"},
      {"M0003", 1, "LP_M000_01_"},
  };
  for (const Case& c : cases) {
    std::vector<CollectiveRepeatRegion> regions;
    for (std::size_t i = 0; i < c.regions; ++i) {
      regions.push_back(region("a.db:db00:dev0", static_cast<std::uint32_t>(i), c.label));
    }
    const std::vector<CollectiveRepeatRegion> paired = group_collective_candidates(regions);
    ASSERT_EQ(paired.size(), c.regions);
    // Occurrences follow anchor order, so the region with the largest occurrence index carries the
    // number given by c.regions.
    const auto last = std::max_element(paired.begin(), paired.end(), [](const auto& a, const auto& b) {
      return a.occurrence_index < b.occurrence_index;
    });
    EXPECT_EQ(last->pair_id, c.pair_id) << c.label << " x" << c.regions;
  }
  // An empty input gives an empty output.
  EXPECT_TRUE(group_collective_candidates({}).empty());
}

}  // namespace
}  // namespace quillmoth
