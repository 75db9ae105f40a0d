/*
 * Checks three helpers against plain reference results: order_by_merging_runs against
 * std::stable_sort, for_each_merged against a lexicographic sort of (key, part, tag), and
 * GlobalTaskMap against a std::map. Each case carries its input position in the row's tag or the
 * map's value, so a wrong order among equal keys or a wrong record for a repeated key shows up in
 * the comparison. The map is filled, sealed and only then queried, and it is also probed just
 * beside each stored key to check that it finds nothing there.
 */
#include "ascend/parallel_table_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "ascend/global_task_map.hpp"

namespace quillmoth::ascend_sqlite_detail {
namespace {

struct Row {
  std::int64_t key;
  int tag;  // position in the input, to see stability
};

bool by_key(const Row& a, const Row& b) { return a.key < b.key; }

// Tags count from 0 in input order, so equal keys can be told apart by where they came from.
std::vector<Row> rows_of(const std::vector<std::int64_t>& keys) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < keys.size(); ++i) rows.push_back({keys[i], static_cast<int>(i)});
  return rows;
}

// order holds indices into rows, not rows, so the tags read through it show both the key order and
// the order among equal keys.
std::vector<int> tags_in_order(const std::vector<Row>& rows, const std::vector<std::uint32_t>& order) {
  std::vector<int> tags;
  for (const std::uint32_t i : order) tags.push_back(rows[i].tag);
  return tags;
}

TEST(OrderByMergingRuns, SortsStablyWhateverTheRuns) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> keys;
  };
  std::vector<std::int64_t> many_runs;
  // The keys 0, 41, 82, 22, … rise and fall often, which gives many short ascending runs among 300
  // keys in the range 0 to 100.
  for (int i = 0; i < 300; ++i) many_runs.push_back((i * 7919) % 101);
  const std::vector<Case> cases = {
      {"empty", {}},
      {"sorted", {1, 2, 2, 3}},
      {"two devices' timelines one after the other", {10, 20, 30, 5, 15, 25, 35}},
      {"three runs with equal keys across them", {1, 3, 3, 1, 3, 0, 3}},
      {"more runs than are merged: a full stable sort", many_runs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Row> rows = rows_of(c.keys);
    std::vector<Row> expected = rows;
    // std::stable_sort keeps equal keys in input order, so the expected tags fix that order too.
    std::stable_sort(expected.begin(), expected.end(), by_key);
    std::vector<int> expected_tags;
    for (const Row& row : expected) expected_tags.push_back(row.tag);
    EXPECT_EQ(tags_in_order(rows, order_by_merging_runs(rows, by_key)), expected_tags);
  }
}

TEST(ForEachMerged, MergesPartsKeepingEarlierPartsFirstAmongEquals) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::int64_t>> parts;
  };
  const std::vector<Case> cases = {
      {"parts that follow one another", {{1, 2}, {3, 4}, {5}}},
      {"empty parts between parts that follow one another", {{1, 2}, {}, {}, {3}, {}, {4, 5}}},
      {"empty parts hide an overlap", {{1, 5}, {}, {3, 4}}},
      {"interleaved parts with equal keys", {{1, 3, 5}, {1, 2, 5}, {0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<OrderedPart<Row>> parts;
    // Sorting these tuples orders them by key, then by part index, then by tag, which is the order
    // expected when earlier parts win among equal keys.
    std::vector<std::tuple<std::int64_t, std::size_t, int>> expected;  // key, part, tag: the merged order
    for (std::size_t p = 0; p < c.parts.size(); ++p) {
      OrderedPart<Row> part;
      part.rows = rows_of(c.parts[p]);
      // Each part must be ordered on its own before merging; for_each_merged reads part.order.
      part.order = order_by_merging_runs(part.rows, by_key);
      for (const Row& row : part.rows) expected.emplace_back(row.key, p, row.tag);
      parts.push_back(std::move(part));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::tuple<std::int64_t, std::size_t, int>> visited;
    for_each_merged(parts, whole_part_runs(parts), by_key, [&](const Row& row) {
      // The part is found from the row's address within each part's rows buffer, so this relies on
      // the callback getting a reference into parts rather than a copy.
      std::size_t part = 0;
      while (&row < parts[part].rows.data() || &row >= parts[part].rows.data() + parts[part].rows.size()) ++part;
      visited.emplace_back(row.key, part, row.tag);
    });
    EXPECT_EQ(visited, expected);
  }
}

TEST(GlobalTaskMap, FindsEveryKeyAndOnlyThose) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> keys;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> dense;
  for (std::int64_t k = 0; k < 1000; ++k) dense.push_back(k);
  std::vector<std::int64_t> clustered;
  // Even keys stay near 0 and odd keys move by 10^12, which leaves two groups of 100 keys far
  // apart.
  for (std::int64_t k = 0; k < 200; ++k) clustered.push_back(k % 2 == 0 ? k : 1'000'000'000'000 + k);
  const std::vector<Case> cases = {
      {"one key", {5}},
      {"dense ids", dense},
      {"two far clusters", clustered},
      {"the extremes of the signed range", {kMin, -1, 0, kMax}},
      {"unsorted input with repeats", {9, 3, 9, -4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalTaskMap<int> map;
    std::map<std::int64_t, int> reference;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // Values start at 1, so that find returning 0 can stand for a key that is absent.
      map.add(c.keys[i], static_cast<int>(i) + 1);
      // try_emplace leaves an existing entry unchanged, so for input {9, 3, 9, -4, 3} key 9 keeps
      // value 1 and key 3 keeps value 2.
      reference.try_emplace(c.keys[i], static_cast<int>(i) + 1);  // the first record per key wins
    }
    map.seal();
    // Repeated keys count once: the unsorted case has 3 distinct keys among its 5 inputs.
    EXPECT_EQ(map.size(), reference.size());
    for (const auto& [key, value] : reference) {
      EXPECT_EQ(map.find(key), value) << key;
      // The neighbour is probed only when it is not itself a key, and never past kMax or kMin,
      // where key + 1 or key - 1 would overflow.
      if (key != kMax && !reference.contains(key + 1)) {
        EXPECT_EQ(map.find(key + 1), 0) << key + 1;
      }
      if (key != kMin && !reference.contains(key - 1)) {
        EXPECT_EQ(map.find(key - 1), 0) << key - 1;
      }
    }
  }
  // A sealed map with no keys returns 0 for any lookup.
  GlobalTaskMap<int> empty;
  empty.seal();
  EXPECT_EQ(empty.find(0), 0);
}

}  // namespace
}  // namespace quillmoth::ascend_sqlite_detail
