/*
 * Checks `escape_control_bytes`. Bytes below 0x20 and DEL become escapes, using `\n`, `\r` and
 * `\t` for those three and lower-case `\xNN` otherwise. Backslashes and bytes of 0x80 and above
 * are kept unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/printable_text.hpp"

namespace quillmoth {
namespace {

TEST(PrintableText, ControlBytesBecomeEscapesAndEveryOtherByteStays) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The NUL case needs the explicit length 9, or the string would end at the first byte.
  const Case cases[] = {
      {"plain text", "failed to open output path: /p/a.db", "failed to open output path: /p/a.db"},
      {"node key separators", "node 0\x1f" "3\x1f" "compact", "node 0\\x1f3\\x1fcompact"},
      {"line breaks and tab", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"NUL, escape and DEL", std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1b[31m\\x7f"},
      {"UTF-8 and backslash kept", "Gr\xc3\xb6\xc3\x9f" "e C:\\p", "Gr\xc3\xb6\xc3\x9f" "e C:\\p"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_control_bytes(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace quillmoth
