/*
 * Checks that concatenated_rows joins several SourcedRowList parts, each made by held_rows from a
 * vector, into one list. Its size, iteration, indexing and bounds-checked at must all act as if
 * the parts' rows were stored back to back. Each table case carries a name that is streamed into
 * every failed expectation.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/row_list.hpp"

namespace quillmoth {
namespace {

// Collects rows through the range-for iterator alone, so iteration is checked apart from
// operator[] and at.
std::vector<int> read_all(const SourcedRowList<int>& list) {
  std::vector<int> rows;
  for (const int row : list) rows.push_back(row);
  return rows;
}

// Chained lists read as one: every row once, in part order, across empty
// parts and at each part's edges.
TEST(ConcatenatedRows, ReadsThePartsOneAfterAnother) {
  struct Case {
    std::string shows;
    std::vector<std::vector<int>> parts;
    std::vector<int> rows;
  };
  const std::vector<Case> cases = {
      {"no part", {}, {}},
      {"one part as it is", {{1, 2}}, {1, 2}},
      {"empty parts in between and at the ends", {{}, {1, 2}, {}, {3}, {}}, {1, 2, 3}},
      {"parts of one row each", {{4}, {5}, {6}}, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    std::vector<SourcedRowList<int>> parts;
    for (const std::vector<int>& part : c.parts) parts.push_back(held_rows(part));
    const SourcedRowList<int> chained = concatenated_rows(std::move(parts));
    EXPECT_EQ(chained.size(), c.rows.size()) << c.shows;
    EXPECT_EQ(read_all(chained), c.rows) << c.shows;
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(chained[i], c.rows[i]) << c.shows << " row " << i;
    EXPECT_THROW(chained.at(c.rows.size()), std::out_of_range) << c.shows;
  }
}

}  // namespace
}  // namespace quillmoth
