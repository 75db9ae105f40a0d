/*
 * Tests load_match_rules by writing YAML into a temporary directory and comparing either a
 * one-line rendering of the loaded MatchRules or the message of the exception it throws against
 * expected text. describe_rules flattens the partition, the ordered markers and the suffix
 * markers, and load_outcome writes the file, loads it and returns whichever of rendering and
 * failure message applies. One table of cases covers accepted texts and the structural, schema and
 * duplicate faults. Separate tests check that the path and the whole text are kept, and check the
 * file-level faults of opening, reading and the 1 MiB size limit.
 */
#include "rules_config/match_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::TempDir;

// The rules in one line: "partition=P ordered=ID:BEFORE>AFTER,... suffix=ID:MARKER,..."
// with a NUL byte shown as "\0".
std::string describe_rules(const MatchRules& rules) {
  // Replaces each NUL character with the two characters backslash and zero, so a NUL inside a text
  // stays visible in the expected strings. For example, the three characters a, NUL, b become the
  // four characters a, \, 0, b.
  const auto visible = [](const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
  };
  // An empty partition_by still leaves its label, so a file holding only the schema renders as
  // "partition= ordered= suffix=".
  std::string text = "partition=" + rules.partition_by + " ordered=";
  for (std::size_t i = 0; i < rules.ordered_markers.size(); ++i) {
    const OrderedMarkerRule& rule = rules.ordered_markers[i];
    // Only the first rule has no leading comma, so two rules render as
    // "fwd:Embedding>LmHead,bwd:Loss>Adam".
    text += (i == 0 ? "" : ",") + visible(rule.id) + ":" + visible(rule.before) + ">" + visible(rule.after);
  }
  text += " suffix=";
  for (std::size_t i = 0; i < rules.suffix_markers.size(); ++i) {
    const SuffixMarkerRule& rule = rules.suffix_markers[i];
    text += (i == 0 ? "" : ",") + visible(rule.id) + ":" + visible(rule.marker);
  }
  return text;
}

// The rules the text gives, or the message of the load's failure.
std::string load_outcome(const TempDir& dir, const std::string& yaml) {
  const std::string path = testing::write_file(dir.path() / "m.yaml", yaml);
  std::string result;
  // result is assigned only when both the load and the rendering return, so it stays empty if the
  // load throws.
  const std::string failure = message_of([&] { result = describe_rules(load_match_rules(path)); });
  // A successful load always renders to a non-empty text that starts with "partition=". An empty
  // result can therefore only mean the load threw, and the failure message is returned instead.
  return result.empty() ? failure : result;
}

TEST(MatchRulesFile, TextsGiveRulesOrTheirFault) {
  struct Case {
    const char* what;
    std::string yaml;
    std::string outcome;
  };
  // The accepted schema line. Cases prepend it so that the checks after the schema are reached.
  const std::string schema = "schema: quillmoth-match-rules-v1\n";
  // The expected messages also pin the order of the loader's checks. "schema: other" followed by
  // "extra: 1" reports the unknown key, not the wrong schema. A bad first document is reported
  // before a second document is looked at.
  const Case cases[] = {
      {"schema alone", schema, "partition= ordered= suffix="},
      {"every section, in file order",
       schema +
           "partition_by: scheduler_step\n"
           "ordered_markers:\n  - {id: fwd, before: Embedding, after: LmHead}\n  - {id: bwd, before: Loss, after: "
           "Adam}\n"
           "suffix_markers:\n  - {id: step, marker: OptimizerStep}\n",
       "partition=scheduler_step ordered=fwd:Embedding>LmHead,bwd:Loss>Adam suffix=step:OptimizerStep"},
      {"empty marker lists", schema + "ordered_markers: []\nsuffix_markers: []\n", "partition= ordered= suffix="},
      {"any tag is accepted and its text used",
       "schema: !custom quillmoth-match-rules-v1\nordered_markers: !!seq\n  - {id: !!int 5, before: !!bool true, "
       "after: !x y}\n",
       "partition= ordered=5:true>y suffix="},
      {"NUL bytes stay part of a text", schema + "suffix_markers: [{id: \"a\\0b\", marker: m}]\n",
       "partition= ordered= suffix=a\\0b:m"},

      {"empty file", "", "match rules: expected a mapping"},
      {"root is a sequence", "- schema\n", "match rules: expected a mapping"},
      {"parse error", "schema: [a\n", "match rules YAML: did not find expected ',' or ']'"},
      {"missing schema", "partition_by: scheduler_step\n", "match rules: missing schema"},
      {"unknown key before the schema is read", "schema: other\nextra: 1\n",
       "match rules: unknown or duplicate key: extra"},
      {"repeated key", schema + "schema: quillmoth-match-rules-v1\n",
       "match rules: unknown or duplicate key: schema"},
      {"key that is no scalar", "? [a]\n: b\n", "match rules: expected a scalar"},
      {"schema that is no scalar", "schema: [a]\n", "match rules: expected a scalar"},
      {"empty schema", "schema: ''\n", "match rules: empty schema"},
      {"wrong schema", "schema: quillmoth-match-rules-v2\n", "unsupported match rules schema"},
      {"empty partition", schema + "partition_by: ''\n", "match rules: empty partition_by"},
      {"other partition", schema + "partition_by: layer\n", "match rules: partition_by must be scheduler_step"},
      {"ordered markers as a mapping", schema + "ordered_markers: {id: a}\n",
       "match rules: ordered_markers must be a sequence"},
      {"ordered marker that is no mapping", schema + "ordered_markers: [a]\n", "match rules: expected a mapping"},
      {"ordered marker without after", schema + "ordered_markers: [{id: a, before: x}]\n",
       "match rules: missing after"},
      {"ordered marker with an empty id", schema + "ordered_markers: [{id: '', before: x, after: y}]\n",
       "match rules: empty id"},
      {"ordered marker with another key", schema + "ordered_markers: [{id: a, before: x, after: y, note: n}]\n",
       "match rules: unknown or duplicate key: note"},
      {"identical markers", schema + "ordered_markers: [{id: a, before: x, after: x}]\n",
       "match rules: identical markers or duplicate rule id"},
      {"repeated ordered id", schema + "ordered_markers: [{id: a, before: x, after: y}, {id: a, before: p, after: q}]\n",
       "match rules: identical markers or duplicate rule id"},
      {"suffix markers as a scalar", schema + "suffix_markers: m\n", "match rules: suffix_markers must be a sequence"},
      {"suffix marker without marker", schema + "suffix_markers: [{id: s}]\n", "match rules: missing marker"},
      {"suffix id used by an ordered marker",
       schema + "ordered_markers: [{id: a, before: x, after: y}]\nsuffix_markers: [{id: a, marker: m}]\n",
       "match rules: duplicate rule id"},
      {"second document", schema + "---\nschema: quillmoth-match-rules-v1\n",
       "match rules: only one YAML document is allowed"},
      {"fault of the first document reported before the second", "schema: other\n---\nx: 1\n",
       "unsupported match rules schema"},
      {"trailing text that does not parse", schema + "---\n[a\n", "match rules YAML: invalid trailing document"},
  };
  // Every case writes the same m.yaml path inside this one directory.
  const TempDir dir;
  // The case's description labels any failing expectation.
  for (const Case& c : cases) EXPECT_EQ(load_outcome(dir, c.yaml), c.outcome) << c.what;
}

TEST(MatchRulesFile, KeepsThePathAndTheWholeText) {
  const TempDir dir;
  const std::string text = "# markers of one training step\nschema: quillmoth-match-rules-v1\n";
  const std::string path = testing::write_file(dir.path() / "m.yaml", text);
  // The leading comment line shows that yaml_text is the file as written, not a re-serialisation
  // of the parsed rules.
  const MatchRules rules = load_match_rules(path);
  // source_path is the path exactly as given to the loader.
  EXPECT_EQ(rules.source_path, path);
  EXPECT_EQ(rules.yaml_text, text);
}

TEST(MatchRulesFile, FileFaults) {
  const TempDir dir;
  const std::string missing = dir.file("absent.yaml");
  // A missing file fails at open, and the message carries the path.
  EXPECT_EQ(message_of([&] { load_match_rules(missing); }), "cannot open match rules: " + missing);
  // A read that fails is no end of file: a folder opens but cannot be read.
  std::filesystem::create_directories(dir.path() / "folder.yaml");
  // A directory gets a different message ("cannot read" rather than "cannot open"), so the two
  // failures stay distinguishable.
  EXPECT_EQ(message_of([&] { load_match_rules(dir.file("folder.yaml")); }),
            "cannot read match rules: " + dir.file("folder.yaml"));

  // The header plus '#' is 34 characters. Padding with 1048576 - 34 - 1 = 1048541 'x' characters
  // and one newline gives exactly 1048576 bytes, all inside one YAML comment.
  std::string text = "schema: quillmoth-match-rules-v1\n#";
  text += std::string(1048576 - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), 1048576u);
  // A file of exactly the limit loads, and the comment padding adds nothing to the rules.
  EXPECT_EQ(load_outcome(dir, text), "partition= ordered= suffix=") << "exactly 1 MiB is read";
  // One byte over the limit is rejected before any parse.
  EXPECT_EQ(load_outcome(dir, text + "\n"), "match rules YAML exceeds 1 MiB");
}

}  // namespace
}  // namespace quillmoth
