/*
 * Checks format_source_ref_json, which renders a SourceRefRow as a one-line JSON object holding
 * its numeric id and its path made absolute and lexically normalized. It also checks
 * append_json_string, which escapes text as a JSON string. Relative paths resolve against the
 * process's current directory. That directory is read here with std::filesystem, so the
 * expectation holds wherever the test runs.
 */
#include "anchors/source_ref_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/json_text.hpp"

namespace quillmoth {
namespace {

SourceRefRow source(std::uint32_t id, std::string path) {
  SourceRefRow row;
  row.id = SourceRefId{id};
  row.source_path = std::move(path);
  return row;
}

TEST(FormatSourceRefJson, PathsAreMadeAbsoluteAndNormalLexically) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* what;
    std::string path;
    std::string json_path;
  };
  const Case cases[] = {
      {"an absolute path with dot segments and repeated separators", "/data//run/./x/../rank0.db", "/data/run/rank0.db"},
      {"dot-dot above the root", "/../a.db", "/a.db"},
      {"a relative path, against the current directory", "sub/../rank1.db", cwd + "/rank1.db"},
      {"a path that does not exist is not looked up", "/no/such/dir/../file.db", "/no/such/file.db"},
      {"an empty path stays empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_source_ref_json(source(7, c.path)), "{\"source_ref_id\":7,\"source_path\":\"" + c.json_path + "\"}")
        << c.what;
  }
  EXPECT_EQ(format_source_ref_json(source(4294967294u, "/a")), "{\"source_ref_id\":4294967294,\"source_path\":\"/a\"}");
}

TEST(FormatSourceRefJson, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    const char* what;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"the five short escapes", std::string("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
      {"other control bytes", std::string("\x01\x1f", 2) + std::string(1, '\0'), "\"\\u0001\\u001f\\u0000\""},
      {"DEL and bytes from 0x80 copied", "\x7f\xc3\xa9\xff", "\"\x7f\xc3\xa9\xff\""},
      {"slash unchanged", "/a/b", "\"/a/b\""},
  };
  for (const Case& c : cases) {
    // Starting from x checks that the escaped text is appended to the buffer rather than written
    // over it.
    std::string out = "x";
    append_json_string(out, c.text, InvalidUtf8::keep);
    EXPECT_EQ(out, "x" + c.escaped) << c.what;
  }
  EXPECT_EQ(format_source_ref_json(source(1, "/tmp/a\nb")), "{\"source_ref_id\":1,\"source_path\":\"/tmp/a\\nb\"}");
}

}  // namespace
}  // namespace quillmoth
