/*
 * Checks the row id texts, which are a prefix followed by a decimal number, and their parsing back
 * into a 32-bit number.
 */
#include "model/row_id_prefixes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmoth {
namespace {

TEST(RowIdPrefixes, FormattedIdsReadBackToTheirNumber) {
  EXPECT_EQ(prefixed_id(kGraphBodyMemberIdPrefix, 0), "graph-body-member-0");
  EXPECT_EQ(prefixed_id(kEventIdPrefix, 4294967295u), "event-4294967295");
  // The reused string starts longer than the result, so `assign_prefixed_id` must replace the
  // whole string and not only its start.
  std::string reused = "a longer text than the id";
  assign_prefixed_id(reused, kAnchorIdPrefix, 12);
  EXPECT_EQ(reused, "anchor-12");
  EXPECT_EQ(parse_prefixed_id(prefixed_id(kGraphLaunchIdPrefix, 77), kGraphLaunchIdPrefix), 77u);
}

TEST(RowIdPrefixes, ParsingRefusesTextsOfAnotherShape) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> number;
    const char* shows;
  };
  // Parsing needs the exact prefix, compared case-sensitively, followed only by digits with no
  // sign or trailing text. The value must fit in 32 bits: 4294967295 parses, while 4294967296
  // gives no value.
  const Case cases[] = {
      {"event-12", 12u, "prefix and digits"},
      {"event-0", 0u, "zero"},
      {"event-4294967295", 4294967295u, "largest 32-bit number"},
      {"event-4294967296", std::nullopt, "beyond 32 bits"},
      {"event-", std::nullopt, "no digits"},
      {"event-12x", std::nullopt, "text after the digits"},
      {"event--1", std::nullopt, "a sign"},
      {"anchor-12", std::nullopt, "another prefix"},
      {"EVENT-12", std::nullopt, "prefix compared byte by byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_prefixed_id(c.text, kEventIdPrefix), c.number) << c.shows;
  }
}

}  // namespace
}  // namespace quillmoth
