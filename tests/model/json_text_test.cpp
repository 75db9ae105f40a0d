#include "model/json_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quillmoth {
namespace {

TEST(JsonText, EscapesControlsAndQuotesAndReplacesEachMalformedByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"plain ascii", "MatMul_1", "\"MatMul_1\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", std::string("\b\t\n\f\r", 5), "\"\\b\\t\\n\\f\\r\""},
      {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"delete passes", "\x7f", "\"\x7f\""},
      {"two, three and four byte characters pass", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"lone continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"truncated sequence: every byte", "\xe2\x82z", "\"\\ufffd\\ufffdz\""},
      {"truncated at the end", "\xf0\x9f\x98", "\"\\ufffd\\ufffd\\ufffd\""},
      {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"overlong three-byte form", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"invalid lead byte", "\xff", "\"\\ufffd\""},
      {"good character after a bad lead", "\xe2\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
  };
  // Both writers must produce the same literal. `append_json_string` must keep what the string
  // already held, which the "prefix:" start shows.
  for (const Case& c : cases) {
    std::string out = "prefix:";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "prefix:" + c.literal) << c.what;
    std::ostringstream stream;
    write_json_string(stream, c.text);
    EXPECT_EQ(stream.str(), c.literal) << c.what;
    EXPECT_TRUE(is_valid_utf8(out)) << c.what;
  }
}

// "\xf4\x8f\xbf\xbf" is U+10FFFF, the highest allowed code point. The refused inputs are a
// truncated two-byte form, an encoded surrogate and an overlong form.
TEST(JsonText, RecognisesWellFormedUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("abc\xc3\xa9\xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(is_valid_utf8("abc\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xbf\xbf"));
  EXPECT_FALSE(is_valid_utf8("\xc1\xbf"));
}

}  // namespace
}  // namespace quillmoth
