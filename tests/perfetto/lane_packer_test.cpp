/*
 * Checks both lane packers by placing slices one at a time, in the order each test states, and
 * comparing the lane each one gets. LanePacker reuses the smallest lane free at a slice's start.
 * NestingLanePacker also lets a slice share a lane whose open slice contains it.
 */
#include "perfetto/lane_packer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quillmoth {
namespace {

using Slices = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The lane of each slice placed in turn; a lane is created only as the next
// number.
template <class Packer>
std::vector<int> lanes_of_slices(const Slices& slices, const char* what) {
  Packer packer;
  std::vector<int> lanes;
  int opened = 0;
  for (const auto& [start, end] : slices) {
    const LanePacker::Placement placement = packer.place(start, end);
    // A created lane must be exactly the next number, and a reused lane one already opened.
    EXPECT_EQ(placement.created, placement.lane == opened) << what << ": lanes open in order";
    if (placement.created) ++opened;
    lanes.push_back(placement.lane);
  }
  return lanes;
}

TEST(LanePacker, ASliceTakesTheSmallestLaneFreeAtItsStart) {
  struct Case {
    const char* what;
    Slices slices;  // by start, then end
    std::vector<int> lanes;
  };
  // Ends are exclusive, so a slice starting at a lane's end may take it. In the last case, lanes
  // 1, 2 and 0 (freed at 10, 20 and 30) are all free at 30: [30,40) takes 0 and [30,35) takes 1.
  const Case cases[] = {
      {"a slice starting as another ends takes its lane", {{0, 10}, {10, 20}, {20, 20}, {20, 30}}, {0, 0, 0, 0}},
      {"slices starting together open lanes in order", {{0, 5}, {0, 10}, {0, 20}}, {0, 1, 2}},
      {"lanes freed at one end: the smaller is taken first", {{0, 10}, {0, 10}, {10, 15}, {10, 15}}, {0, 1, 0, 1}},
      {"the smallest free lane, not the first freed", {{0, 30}, {0, 10}, {5, 20}, {30, 40}, {30, 35}},
       {0, 1, 2, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(lanes_of_slices<LanePacker>(c.slices, c.what), c.lanes) << c.what;
}

TEST(NestingLanePacker, KeepsEveryLaneProperlyNested) {
  struct Case {
    const char* what;
    Slices slices;  // by start, then end descending
    std::vector<int> lanes;
  };
  // In the third case, [30,90) fits inside [0,100) on lane 0. [95,150) runs past lane 0's end at
  // 100 and fits inside [10,200) on lane 1. An inverted slice such as [5,3) stays on lane 0.
  const Case cases[] = {
      {"calls nest in their caller", {{0, 100}, {0, 40}, {10, 20}, {40, 100}}, {0, 0, 0, 0}},
      {"a partial overlap opens a lane", {{0, 100}, {50, 150}, {60, 70}, {100, 120}}, {0, 1, 0, 0}},
      {"the lowest lane that holds it", {{0, 100}, {10, 200}, {20, 300}, {30, 90}, {95, 150}}, {0, 1, 2, 0, 1}},
      {"a closed slice frees its lane at its end", {{0, 10}, {5, 15}, {10, 12}, {12, 30}}, {0, 1, 0, 0}},
      {"zero-length and inverted slices", {{0, 0}, {0, 0}, {5, 3}, {5, 6}}, {0, 0, 0, 0}},
      {"a staircase of partial overlaps", {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {11, 14}}, {0, 1, 2, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lanes_of_slices<NestingLanePacker>(c.slices, c.what), c.lanes) << c.what;
  }
}

}  // namespace
}  // namespace quillmoth
