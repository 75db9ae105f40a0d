#include "model/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace quillmoth {
namespace {

// Faulting pages in ahead must leave what the block holds alone: rows moved
// in by the reserve, and the rows written after it, on blocks below and
// above the size that is prefaulted.
TEST(HugePages, PrefaultedReserveKeepsTheRows) {
  for (const std::size_t rows : {std::size_t{1000}, std::size_t{3} << 20}) {
    std::vector<std::uint32_t> values(rows / 2);
    std::iota(values.begin(), values.end(), 7u);
    reserve_prefaulted(values, rows);
    ASSERT_GE(values.capacity(), rows);
    ASSERT_EQ(values.size(), rows / 2);
    for (std::size_t i = rows / 2; i < rows; ++i) values.push_back(static_cast<std::uint32_t>(i + 7));
    for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(values[i], i + 7) << rows << " rows, row " << i;
    const std::uint32_t* data = values.data();
    reserve_prefaulted(values, rows / 4);  // already large enough: nothing moves
    EXPECT_EQ(values.data(), data);
  }
}

}  // namespace
}  // namespace quillmoth
