#include "perfetto/lane_packer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quillmoth {
namespace {

TEST(NestingLanePacker, KeepsEveryLaneProperlyNested) {
  using Slices = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* what;
    Slices slices;  // by start, then end descending
    std::vector<int> lanes;
  };
  const Case cases[] = {
      {"calls nest in their caller", {{0, 100}, {0, 40}, {10, 20}, {40, 100}}, {0, 0, 0, 0}},
      {"a partial overlap opens a lane", {{0, 100}, {50, 150}, {60, 70}, {100, 120}}, {0, 1, 0, 0}},
      {"the lowest lane that holds it", {{0, 100}, {10, 200}, {20, 300}, {30, 90}, {95, 150}}, {0, 1, 2, 0, 1}},
      {"a closed slice frees its lane at its end", {{0, 10}, {5, 15}, {10, 12}, {12, 30}}, {0, 1, 0, 0}},
      {"zero-length and inverted slices", {{0, 0}, {0, 0}, {5, 3}, {5, 6}}, {0, 0, 0, 0}},
      {"a staircase of partial overlaps", {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {11, 14}}, {0, 1, 2, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    NestingLanePacker packer;
    std::vector<int> lanes;
    int opened = 0;
    for (const auto& [start, end] : c.slices) {
      const NestingLanePacker::Placement placement = packer.place(start, end);
      if (placement.created) {
        EXPECT_EQ(placement.lane, opened++) << c.what << ": lanes open in order";
      }
      lanes.push_back(placement.lane);
    }
    EXPECT_EQ(lanes, c.lanes) << c.what;
  }
}

}  // namespace
}  // namespace quillmoth
