/*
 * Checks ProtectedSpanIndex against classify_protected_span. Each trial builds up to four random
 * intervals, sorts them by first position, last position and id, and indexes them. Every span over
 * positions 0..22 must then get the same violated answer from the index and from the classifier.
 * An index built from no intervals reports empty and flags nothing.
 */
#include "grammar/protected_span_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace quillmoth {
namespace {

// Orders by first_pos, then last_pos, then id value, so ties have a fixed order; the index and the
// classifier both receive this same sorted list.
std::vector<MappedProtectedInterval> sorted(std::vector<MappedProtectedInterval> intervals) {
  std::sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first_pos, a.last_pos, a.protected_interval_id.value) <
           std::tie(b.first_pos, b.last_pos, b.protected_interval_id.value);
  });
  return intervals;
}

TEST(ProtectedSpanIndex, AgreesWithSpanClassificationOnEverySpan) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<MappedProtectedInterval> intervals;
    // Between 0 and 4 intervals per trial, so some trials have no intervals at all.
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t first = random() % 16;
      // Starts fall in 0..15 and lengths add up to 4, so an interval ends at 19 at most; spans
      // reaching 22 also probe positions past every interval.
      const std::uint64_t last = first + random() % 5;
      // Policies 0, 1, 2, and an unknown value that encloses like 1.
      const auto policy = static_cast<IntervalBoundaryPolicy>(random() % 4);
      intervals.push_back(
          {ProtectedIntervalId{static_cast<std::uint32_t>(i)}, first, last, ProtectedIntervalKind::user_window, policy});
    }
    intervals = sorted(intervals);
    const ProtectedSpanIndex index(intervals);
    for (std::uint64_t begin = 0; begin < 22; ++begin) {
      for (std::uint64_t end = begin + 1; end <= 22; ++end) {
        const bool violated = classify_protected_span(intervals, begin, end).second != BoundaryViolation::none;
        ASSERT_EQ(index.violated_by(begin, end), violated) << "trial " << trial << " span " << begin << ".." << end;
      }
    }
  }
}

TEST(ProtectedSpanIndex, EmptyWithoutIntervals) {
  const ProtectedSpanIndex index({});
  EXPECT_TRUE(index.empty());
  EXPECT_FALSE(index.violated_by(0, 10));
}

}  // namespace
}  // namespace quillmoth
