#include "ascend/first_row_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmoth {
namespace {

// A hash that sends every key to a handful of slots, so that probing,
// wrapping around the table and growing are all exercised.
struct CrowdingHash {
  std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key % 3); }
};

TEST(FirstRowMap, TheFirstRecordOfAKeyWinsAcrossGrowth) {
  ascend_sqlite_detail::FirstRowMap<std::uint64_t, int, CrowdingHash> map;
  EXPECT_EQ(map.find(7), nullptr);
  for (std::uint64_t key = 0; key < 500; ++key) EXPECT_TRUE(map.add(key * 1000003, static_cast<int>(key)));
  for (std::uint64_t key = 0; key < 500; ++key) EXPECT_FALSE(map.add(key * 1000003, -1));
  EXPECT_EQ(map.size(), 500u);
  for (std::uint64_t key = 0; key < 500; ++key) {
    const int* value = map.find(key * 1000003);
    ASSERT_NE(value, nullptr) << key;
    EXPECT_EQ(*value, static_cast<int>(key));
  }
  EXPECT_EQ(map.find(1), nullptr);
}

}  // namespace
}  // namespace quillmoth
