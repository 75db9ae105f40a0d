/*
 * Tests the parser that turns one text line into a flat map from field name to scalar token, and
 * the readers that turn those tokens into strings, 64-bit integers or long double decimals.
 * Parsing checks the shape of the line. The readers then look fields up by name and check that
 * each token is of the wanted kind. Every failure is checked by its exact message, which begins
 * with the context label the caller passes in ("c", "r:2") so the failing line can be named.
 */
#include "perfetto/flat_json_object.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;

// The input has leading blanks and a tab, blanks around the colon, escaped quote, backslash and
// slash, a trailing comma before the brace, and a trailing carriage return, and all of these are
// accepted. A bare value is kept as raw text with its outer blanks trimmed, so "  1 2 " becomes
// the single token "1 2", which only the numeric readers refuse.
TEST(FlatJsonObject, ReadsScalarsWithBlanksEscapesAndATrailingComma) {
  const FlatJsonObject object =
      parse_flat_json_object(" \t{ \"name\" : \"a\\\"b\\\\c\\/d\\n\" , \"rank\":  1 2 ,\"ok\":true,}\r", "r.jsonl:1");
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object.at("name").text, "a\"b\\c/d\n");
  EXPECT_TRUE(object.at("name").is_string);
  EXPECT_EQ(object.at("rank").text, "1 2");  // one token, inner blank kept
  EXPECT_FALSE(object.at("rank").is_string);
  EXPECT_EQ(object.at("ok").text, "true");
  // An empty object is not an error; it parses to zero fields.
  EXPECT_TRUE(parse_flat_json_object("{}", "c").empty());
  // The control-byte check lets 0x7f and bytes above it through, so they are copied into the value
  // unchanged.
  EXPECT_EQ(parse_flat_json_object("{\"bytes\":\"\x7f\xc3\xa9\"}", "c").at("bytes").text, "\x7f\xc3\xa9");
}

TEST(FlatJsonObject, RefusesWhatIsNotOneFlatObject) {
  struct Case {
    const char* what;
    std::string line;
    const char* message;
  };
  const Case cases[] = {
      {"blank line", " \r", "c: expected a JSON object"},
      {"array", "[1]", "c: expected a JSON object"},
      {"bare field name", "{rank:1}", "c: expected JSON string"},
      {"ends after the brace", "{", "c: expected JSON string"},
      {"missing colon", "{\"rank\" 1}", "c: expected ':' after rank"},
      {"nested object", "{\"a\":{\"b\":1}}", "c: values must be flat JSON scalars"},
      {"array value", "{\"a\":[1]}", "c: values must be flat JSON scalars"},
      {"empty value before comma", "{\"a\":,\"b\":1}", "c: values must be flat JSON scalars"},
      {"empty value before brace", "{\"a\": }", "c: values must be flat JSON scalars"},
      {"duplicate field", "{\"a\":1,\"a\":2}", "c: duplicate field a"},
      {"unterminated object", "{\"a\":\"x\"", "c: unterminated JSON object"},
      {"unterminated after bare value", "{\"a\":1", "c: unterminated JSON object"},
      {"missing comma", "{\"a\":\"x\" \"b\":1}", "c: expected ',' or '}'"},
      {"second object", "{\"a\":1} {}", "c: trailing JSON content"},
      {"raw tab in string", "{\"a\":\"x\ty\"}", "c: control byte in JSON string"},
      {"unicode escape", "{\"a\":\"\\u0041\"}", "c: Unicode escapes are outside the ASCII receipt contract"},
      {"unknown escape", "{\"a\":\"\\x\"}", "c: invalid JSON escape"},
      {"backslash at the end", "{\"a\":\"\\", "c: truncated JSON escape"},
      {"unterminated string", "{\"a\":\"xy", "c: unterminated JSON string"},
  };
  for (const Case& c : cases) {
    // message_of runs the lambda and returns the thrown message, so each case compares the full
    // text including the "c: " prefix.
    EXPECT_EQ(message_of([&] { parse_flat_json_object(c.line, "c"); }), c.message) << c.what;
  }
}

// The readers accept a token only when the whole of it converts to the wanted kind. A string value
// never counts as numeric. 9223372036854775808 is one past the int64 maximum, so it is refused.
// 1e3 is refused as an integer even though its value is whole. A decimal that underflows,
// overflows, or is nan or inf is refused rather than rounded.
TEST(FlatJsonFieldReaders, ConvertWholeTokensOfTheWantedKind) {
  const FlatJsonObject object = parse_flat_json_object(
      "{\"s\":\"x\",\"n\":-42,\"d\":1.25e3,\"big\":9223372036854775808,\"exp\":1e3,\"hex\":0x10,\"t\":true,"
      "\"pair\":1 2,\"tiny\":1e-5000,\"huge\":1e5000,\"nan\":nan,\"inf\":inf,\"qn\":\"1\"}",
      "r:2");
  EXPECT_EQ(read_string_field(object, "s", true, "r:2"), "x");
  EXPECT_EQ(read_integer_field(object, "n", "r:2"), -42);
  EXPECT_EQ(read_decimal_field(object, "d", "r:2"), 1250.0L);
  // An integer token is also a valid decimal: -42 reads back as -42.0L.
  EXPECT_EQ(read_decimal_field(object, "n", "r:2"), -42.0L);

  struct Case {
    const char* what;
    std::function<void()> read;
    const char* message;
  };
  const Case cases[] = {
      {"missing", [&] { read_string_field(object, "absent", true, "r:2"); }, "r:2: missing field absent"},
      {"number wanted as string", [&] { read_string_field(object, "n", true, "r:2"); }, "r:2: field n must be a string"},
      {"string wanted as number", [&] { read_integer_field(object, "qn", "r:2"); }, "r:2: field qn must be numeric"},
      {"out of int64", [&] { read_integer_field(object, "big", "r:2"); }, "r:2: invalid integer field big"},
      {"exponent", [&] { read_integer_field(object, "exp", "r:2"); }, "r:2: invalid integer field exp"},
      {"decimal point", [&] { read_integer_field(object, "d", "r:2"); }, "r:2: invalid integer field d"},
      {"hex", [&] { read_integer_field(object, "hex", "r:2"); }, "r:2: invalid integer field hex"},
      {"true", [&] { read_integer_field(object, "t", "r:2"); }, "r:2: invalid integer field t"},
      {"inner blank integer", [&] { read_integer_field(object, "pair", "r:2"); }, "r:2: invalid integer field pair"},
      {"inner blank decimal", [&] { read_decimal_field(object, "pair", "r:2"); }, "r:2: invalid decimal field pair"},
      {"underflow", [&] { read_decimal_field(object, "tiny", "r:2"); }, "r:2: invalid decimal field tiny"},
      {"overflow", [&] { read_decimal_field(object, "huge", "r:2"); }, "r:2: invalid decimal field huge"},
      {"nan", [&] { read_decimal_field(object, "nan", "r:2"); }, "r:2: invalid decimal field nan"},
      {"infinity", [&] { read_decimal_field(object, "inf", "r:2"); }, "r:2: invalid decimal field inf"},
      {"true decimal", [&] { read_decimal_field(object, "t", "r:2"); }, "r:2: invalid decimal field t"},
  };
  // Each case names the field that failed, so the message shows which conversion refused it.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.read), c.message) << c.what;
}

}  // namespace
}  // namespace quillmoth
