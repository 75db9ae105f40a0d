/*
 * Pins down the text helpers for rule manifests: ASCII-only trimming and case folding, comma
 * lists, tab-separated fields, "# key=value" metadata comments and 32-bit integer parsing.
 */
#include "rules/rule_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

// Brackets each item so empty items and inner spaces stay visible.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "[" + item + "]";
  return text;
}

TEST(RuleText, TrimmingAndCaseFoldingAreAsciiOnly) {
  EXPECT_EQ(trim_whitespace(" \t\n\v\f\r a b \r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x"), "\xC2\xA0x");  // bytes above 127 are not white space
  EXPECT_EQ(ascii_lower("MatMul-\xC3\x89"), "matmul-\xC3\x89");
  EXPECT_EQ(ascii_upper("aclnn_mm9\xC3\xA9"), "ACLNN_MM9\xC3\xA9");
}

TEST(RuleText, CommaLists) {
  struct Case {
    const char* text;
    const char* items;
  };
  // Each piece is trimmed and empty pieces are dropped, while inner spaces stay.
  const Case splits[] = {{"a,,b,", "[a][b]"}, {" any , ", "[any]"}, {",", ""}, {"", ""}, {"x , y z", "[x][y z]"}};
  for (const Case& c : splits) EXPECT_EQ(joined(split_comma_list(c.text)), c.items) << c.text;

  EXPECT_TRUE(comma_list_contains("blob , task_type", "task_type"));
  EXPECT_TRUE(comma_list_contains("a,,b", ""));  // empty pieces take part
  EXPECT_FALSE(comma_list_contains("blob", "task_type"));
  EXPECT_FALSE(comma_list_contains("task_type", " task_type"));  // the item is not trimmed
  // The set is sorted before joining, whatever the input order.
  EXPECT_EQ(join_text_set({"task_type", "blob", "operator"}), "blob,operator,task_type");
  EXPECT_EQ(join_text_set({}), "");
}

TEST(RuleText, ManifestFieldsAndMetadataComments) {
  // Splits at every tab and trims each field. Empty fields stay, including one after a trailing
  // tab.
  EXPECT_EQ(joined(split_manifest_fields(" a \tb\t\t c ")), "[a][b][][c]");
  EXPECT_EQ(joined(split_manifest_fields("a\t")), "[a][]");

  struct Case {
    const char* line;
    bool metadata;
    const char* key;
    const char* value;
  };
  // A metadata comment is "#", optional spaces, then a split at the first "=" with both sides
  // trimmed. No "=" means none, and an empty key is accepted.
  const Case cases[] = {
      {"# policy_id=x", true, "policy_id", "x"},
      {"#policy_id=x", true, "policy_id", "x"},
      {"#  policy_id = x ", true, "policy_id", "x"},
      {"# note=a=b", true, "note", "a=b"},
      {"# =x", true, "", "x"},
      {"# plain comment", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto entry = split_metadata_comment(c.line);
    ASSERT_EQ(entry.has_value(), c.metadata) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->first, c.key) << c.line;
    EXPECT_EQ(entry->second, c.value) << c.line;
  }
}

// Leading space and a sign are accepted. A result outside 32 bits, or trailing text, gives
// nullopt. No digits, or overflow of long, throws that conversion's exceptions.
TEST(RuleText, ManifestIntegersFollowTheLongConversion) {
  EXPECT_EQ(parse_manifest_int32("2147483647"), 2147483647);
  EXPECT_EQ(parse_manifest_int32("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(parse_manifest_int32(" +5"), 5);
  EXPECT_EQ(parse_manifest_int32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_manifest_int32("12x"), std::nullopt);
  EXPECT_EQ(parse_manifest_int32("5 "), std::nullopt);
  EXPECT_THROW(parse_manifest_int32("x"), std::invalid_argument);
  EXPECT_THROW(parse_manifest_int32(""), std::invalid_argument);
  EXPECT_THROW(parse_manifest_int32("99999999999999999999"), std::out_of_range);
}

}  // namespace
}  // namespace quillmoth
