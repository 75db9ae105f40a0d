/*
 * Checks the strict YAML configuration reader through a helper and several direct tests. The
 * helper parses a text with ConfigurationDocument, reads a root mapping limited to the key
 * "value", requires that key, and reads it as a scalar or as a sequence of scalars. Any
 * std::invalid_argument becomes "error: " plus its message, so each table case compares one
 * string. The other tests check that mapping keys iterate in byte order, that
 * parse_configuration_yaml refuses texts above kConfigurationByteLimit, and that
 * read_configuration_file returns every byte of a file up to the cap and names the path in its
 * failures.
 */
#include "rules/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Picks whether read_value reads the "value" node as a single scalar or as a sequence of scalars.
enum class Want { scalar, sequence };

// Parses TEXT, reads the root mapping (only the key "value" allowed) and the
// value as a scalar or as a sequence of scalars joined by "|"; an error comes
// back as "error: " and its message.
std::string read_value(const std::string& text, Want want) {
  try {
    // Everything from here to the return runs inside the try, so an invalid_argument thrown while
    // constructing the document is caught and reported as well.
    ConfigurationDocument parsed(text);
    // The initializer list is the complete set of allowed keys. A key outside it, or one that
    // appears twice, throws "unknown or duplicate key" with that key's name.
    const ConfigurationMapping root = read_configuration_mapping(parsed.document(), parsed.root(), {"value"});
    yaml_node_t* value = require_configuration_key(root, "value");
    if (want == Want::scalar) return read_configuration_scalar(value);
    std::string joined;
    for (yaml_node_t* item : read_configuration_sequence(parsed.document(), value)) {
      // The separator goes only between items, so [b, a, c] joins to "b|a|c". An empty sequence
      // leaves joined empty, and the result is "[]".
      joined += (joined.empty() ? "" : "|") + read_configuration_scalar(item);
    }
    return "[" + joined + "]";
  } catch (const std::invalid_argument& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(YamlReader, StrictAccessToDocuments) {
  struct Case {
    const char* name;
    std::string text;
    Want want;
    std::string expected;
  };
  // Per these cases, scalars keep their source text under !!int, !!float or !!str tags, and an
  // untagged ~ stays the text "~" rather than null. The !!null, !!binary and local tags are
  // rejected.
  const Case cases[] = {
      {"plain scalar", "value: abc\n", Want::scalar, "abc"},
      {"explicit int tag keeps the text", "value: !!int 5\n", Want::scalar, "5"},
      {"explicit bool and float tags pass", "value: !!float 1.5e3\n", Want::scalar, "1.5e3"},
      {"tilde without tag is text", "value: ~\n", Want::scalar, "~"},
      {"document markers", "---\nvalue: x\n...\n", Want::scalar, "x"},
      {"null tag", "value: !!null ~\n", Want::scalar, "error: configuration: unsupported scalar tag"},
      {"binary tag", "value: !!binary aGk=\n", Want::scalar, "error: configuration: unsupported scalar tag"},
      {"local tag", "value: !mine x\n", Want::scalar, "error: configuration: unsupported scalar tag"},
      {"escaped NUL", "value: \"a\\0b\"\n", Want::scalar, "error: configuration: NUL is not allowed"},
      {"mapping where a scalar is wanted", "value: {a: 1}\n", Want::scalar, "error: configuration: expected a scalar"},
      {"mapping as a key", "? {a: 1}\n: x\n", Want::scalar, "error: configuration: expected a scalar"},
      {"repeated allowed key", "value: x\nvalue: y\n", Want::scalar,
       "error: configuration: unknown or duplicate key: value"},
      {"key outside the allowed set", "value: x\nother: y\n", Want::scalar,
       "error: configuration: unknown or duplicate key: other"},
      {"required key absent", "{}\n", Want::scalar, "error: configuration: missing value"},
      {"empty text has no root", "", Want::scalar, "error: configuration: expected a mapping"},
      {"comments only", "# nothing here\n", Want::scalar, "error: configuration: expected a mapping"},
      {"sequence at the root", "- value\n", Want::scalar, "error: configuration: expected a mapping"},
      {"set-tagged mapping", "!!set {value: x}\n", Want::scalar, "error: configuration: expected a mapping"},
      {"sequence items in order", "value: [b, a, c]\n", Want::sequence, "[b|a|c]"},
      {"empty sequence", "value: []\n", Want::sequence, "[]"},
      {"omap-tagged sequence", "value: !!omap [a: 1]\n", Want::sequence, "error: configuration: expected a sequence"},
      {"scalar where a sequence is wanted", "value: a\n", Want::sequence, "error: configuration: expected a sequence"},
      {"two documents", "value: a\n---\nvalue: b\n", Want::scalar,
       "error: configuration must contain one valid YAML document"},
      {"broken second document", "value: a\n--- [\n", Want::scalar,
       "error: configuration must contain one valid YAML document"},
  };
  // The case name is streamed into the failure message, so a mismatch shows which row failed.
  for (const Case& c : cases) EXPECT_EQ(read_value(c.text, c.want), c.expected) << c.name;
}

TEST(YamlReader, SyntaxErrorsCarryTheParserProblem) {
  // The unclosed flow sequence is a syntax error, reported with its own prefix instead of one of
  // the fixed messages.
  const std::string result = read_value("value: [a, b\n", Want::scalar);
  // rfind with a start position of 0 can match only at the front, so a result of 0 means the text
  // starts with the prefix.
  EXPECT_EQ(result.rfind("error: configuration YAML: ", 0), 0u) << result;
  // The parser's wording is not fixed here, so the test checks only that some text follows the
  // prefix.
  EXPECT_GT(result.size(), std::string("error: configuration YAML: ").size()) << result;
}

TEST(YamlReader, MappingKeysIterateInByteOrder) {
  // Per the expected order, keys come back sorted by byte value and not in file order. "Beta"
  // leads because an uppercase letter sorts before lowercase ones, and "al" sorts before "alpha"
  // because it is a prefix of it.
  ConfigurationDocument parsed("zeta: 1\nBeta: 2\nalpha: 3\nal: 4\n");
  const ConfigurationMapping mapping =
      read_configuration_mapping(parsed.document(), parsed.root(), {"zeta", "Beta", "alpha", "al"});
  std::string order;
  for (const auto& [key, node] : mapping) order += key + " ";
  EXPECT_EQ(order, "Beta al alpha zeta ");
}

TEST(YamlReader, TextAboveTheCapIsNotParsed) {
  yaml_document_t document;
  EXPECT_NO_THROW({
    parse_configuration_yaml("value: " + std::string(kConfigurationByteLimit - 7, 'x'), document);
    delete_yaml_document(document);
  });
  try {
    // Limit minus 6 gives one byte over the cap, which is refused. This message has no path,
    // unlike the file reader's message.
    parse_configuration_yaml("value: " + std::string(kConfigurationByteLimit - 6, 'x'), document);
    FAIL() << "an oversized text was parsed";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "configuration exceeds 1 MiB");
  }
}

TEST(YamlReader, FilesAreReadWholeUpToTheCap) {
  const testing::TempDir dir;
  const std::string exact = testing::write_file(dir.path() / "exact.yaml", std::string(kConfigurationByteLimit, 'a'));
  const std::string over = testing::write_file(dir.path() / "over.yaml", std::string(kConfigurationByteLimit + 1, 'a'));
  // The explicit length of 9 keeps all bytes of a UTF-8 byte-order mark, "k: v" and CR LF. Reading
  // back the same bytes shows that nothing is stripped or translated.
  const std::string bytes = testing::write_file(dir.path() / "crlf.yaml", std::string("\xEF\xBB\xBFk: v\r\n", 9));
  const std::string empty = testing::write_file(dir.path() / "empty.yaml", "");

  // A file of exactly the cap is read in full. One more byte is reported as a failure below.
  EXPECT_EQ(read_configuration_file(exact).size(), kConfigurationByteLimit);
  EXPECT_EQ(read_configuration_file(bytes), std::string("\xEF\xBB\xBFk: v\r\n", 9));
  EXPECT_EQ(read_configuration_file(empty), "");

  struct Case {
    std::string path;
    std::string message;
  };
  // A directory can be opened but not read, which gives the "cannot read" message. A path that
  // does not exist fails earlier with "cannot open".
  const Case failures[] = {
      {over, "configuration exceeds 1 MiB: " + over},
      {dir.file("absent.yaml"), "cannot open configuration: " + dir.file("absent.yaml")},
      {dir.path().string(), "cannot read configuration: " + dir.path().string()},
  };
  for (const Case& c : failures) {
    try {
      read_configuration_file(c.path);
      // ADD_FAILURE records the failure without returning, so the remaining cases still run. FAIL
      // would return from the test.
      ADD_FAILURE() << c.path << " was read";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quillmoth
