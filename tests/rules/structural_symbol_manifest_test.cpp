/*
 * Checks the structural-symbol manifest model and its loaders: constructor validation of rules and
 * policy identity, sorting by priority with ties kept in given order, merging a base manifest with
 * an extension, round trips of the field and match words, parsing TSV and YAML files with errors
 * naming the offending file line, and default lookup through QUILLMOTH_SYMBOL_RULES. rule_at makes
 * a valid rule that each case spoils in one way, construction_error turns a constructor failure
 * into its message, and file cases are written to a temporary directory before loading.
 */
#include "rules/structural_symbol_manifest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "rules/manifest_load_outcome.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Builds a rule that passes validation on its own: ascend scope, task domain, exact op_type match.
// The pattern is "P" plus the line, so rule_at(2, "a") and rule_at(3, "b") differ in pattern and
// never form an equal-precedence conflict; source_line is the number that error messages quote.
StructuralSymbolRule rule_at(std::uint64_t line, std::string id, std::int32_t priority = 10) {
  StructuralSymbolRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = "ascend";
  rule.source_domain = "task";
  rule.field = SymbolRuleField::op_type;
  rule.match = SymbolMatchMode::exact;
  rule.pattern = "P" + std::to_string(line);
  rule.structural_symbol = "S";
  rule.rule_origin = "base.tsv";
  rule.source_line = line;
  return rule;
}

// Lists rule ids in the manifest's stored order, which is the sorted order the ordering tests
// compare against.
std::vector<std::string> ids_of(const StructuralSymbolManifest& manifest) {
  std::vector<std::string> ids;
  for (const StructuralSymbolRule& rule : manifest.rules) ids.push_back(rule.rule_id);
  return ids;
}

// Returns the std::invalid_argument message from the manifest constructor, or an empty string when
// construction succeeds; any other exception escapes and fails the test.
std::string construction_error(std::vector<StructuralSymbolRule> rules, std::string id = "p",
                               std::string version = "1") {
  try {
    StructuralSymbolManifest(std::move(id), std::move(version), "m", "d", std::move(rules));
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(StructuralSymbolManifestModel, ValidationFaults) {
  struct Case {
    const char* what;
    std::vector<StructuralSymbolRule> rules;
    std::string message;
  };
  // Copies a rule, applies one change to the copy and returns it, so each case starts from a valid
  // rule and breaks one thing.
  auto with = [](StructuralSymbolRule rule, auto change) {
    change(rule);
    return rule;
  };
  // Sets the pattern and symbol that ascend_decorated_kernel demands; rule_at already supplies
  // ascend/task, so each decorated case below spoils one requirement, and the check after the
  // table shows the unspoiled rule is accepted.
  auto decorated = [](StructuralSymbolRule& r) {
    r.match = SymbolMatchMode::ascend_decorated_kernel;
    r.pattern = "*";
    r.structural_symbol = "{kernel_base}";
  };
  // Domain and scope words are compared case-sensitively ("Task" and "Ascend" fail), but the
  // precedence check ignores letter case: the last case still clashes with rule a although its
  // scope and pattern differ only in case and its symbol and note differ, since priority, domain,
  // field and match agree.
  const Case cases[] = {
      {"empty pattern",
       {with(rule_at(3, "a"), [](auto& r) { r.pattern = ""; })},
       "structural-symbol rule has an empty required field at line 3"},
      {"empty structural symbol",
       {with(rule_at(4, "a"), [](auto& r) { r.structural_symbol = ""; })},
       "structural-symbol rule has an empty required field at line 4"},
      {"unknown domain",
       {with(rule_at(5, "a"), [](auto& r) { r.source_domain = "Task"; })},
       "unsupported structural-symbol source_domain at line 5: Task"},
      {"decorated kernel outside ascend",
       {with(rule_at(6, "a"), [&](auto& r) { decorated(r), r.provider_scope = "Ascend"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 6"},
      {"decorated kernel on communication",
       {with(rule_at(7, "a"), [&](auto& r) { decorated(r), r.source_domain = "communication"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 7"},
      {"decorated kernel with its own symbol",
       {with(rule_at(8, "a"), [&](auto& r) { decorated(r), r.structural_symbol = "Base"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 8"},
      {"duplicate id", {rule_at(2, "same"), rule_at(9, "same")}, "duplicate structural-symbol rule_id: same"},
      {"equal precedence despite letter case and symbol",
       {rule_at(2, "a"), with(rule_at(11, "b"),
                              [](auto& r) {
                                r.pattern = "p2", r.provider_scope = "ASCEND", r.structural_symbol = "Other",
                                r.note = "n";
                              })},
       "conflicting structural-symbol rules with equal precedence at line 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(construction_error(c.rules), c.message) << c.what;

  // Policy identity is checked even with no rules: an empty id or an empty version gives the same
  // message.
  EXPECT_EQ(construction_error({}, "", "1"), "structural-symbol manifest requires policy_id and policy_version");
  EXPECT_EQ(construction_error({}, "p", ""), "structural-symbol manifest requires policy_id and policy_version");
  // Ids differing in case are distinct; a different priority is no conflict.
  EXPECT_EQ(construction_error({rule_at(2, "a"), rule_at(3, "A"),
                                with(rule_at(4, "c"), [](auto& r) { r.pattern = "P2", r.priority = 9; })}),
            "");
  EXPECT_EQ(construction_error({with(rule_at(2, "d"), decorated)}), "");
}

// Expected order is priority descending, 20, 10, 10, 5, -1; the two priority-10 rules keep their
// input order, and a negative priority is allowed.
TEST(StructuralSymbolManifestModel, RulesAreOrderedByPriorityThenGivenOrder) {
  const StructuralSymbolManifest manifest("p", "1", "m", "d",
                                          {rule_at(1, "ten-a", 10), rule_at(2, "five", 5), rule_at(3, "ten-b", 10),
                                           rule_at(4, "minus", -1), rule_at(5, "twenty", 20)});
  EXPECT_EQ(ids_of(manifest), (std::vector<std::string>{"twenty", "ten-a", "ten-b", "five", "minus"}));
}

TEST(StructuralSymbolManifestModel, ExtensionCombinesIdentityAndKeepsBaseFirst) {
  const StructuralSymbolManifest base("base", "1", "base.tsv", "aaa", {rule_at(1, "b1", 5), rule_at(2, "b2", 1)});
  StructuralSymbolRule overlay_rule = rule_at(30, "e1", 5);
  overlay_rule.rule_origin = "ext.tsv";
  const StructuralSymbolManifest extension("ext", "2", "ext.tsv", "bbb", {overlay_rule, rule_at(31, "e2", 9)});
  const StructuralSymbolManifest extended = extend_structural_symbol_manifest(base, extension);
  EXPECT_EQ(extended.policy_id, "base+ext");
  EXPECT_EQ(extended.policy_version, "1+2");
  EXPECT_EQ(extended.source_manifest, "base.tsv;ext.tsv");
  EXPECT_EQ(extended.manifest_sha256, sha256_hex("aaa:bbb"));
  EXPECT_EQ(ids_of(extended), (std::vector<std::string>{"e2", "b1", "e1", "b2"}));
  EXPECT_EQ(extended.rules[2].rule_origin, "ext.tsv");
  EXPECT_EQ(extended.rules[2].source_line, 30u);

  // Merging a manifest with itself repeats every id, so the merged rules fail validation with a
  // message naming b1.
  try {
    extend_structural_symbol_manifest(base, base);
    FAIL() << "extending a manifest by itself must fail";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "duplicate structural-symbol rule_id: b1");
  }
  // other-id is a new id, but rule_at(1, ...) gives it pattern "P1" and priority 5, exactly like
  // b1, so the two clash; moving source_line to 44 shows the message quotes the extension rule's
  // line.
  StructuralSymbolRule same_precedence = rule_at(1, "other-id", 5);
  same_precedence.source_line = 44;
  const StructuralSymbolManifest clashing("c", "1", "c.tsv", "ccc", {same_precedence});
  try {
    extend_structural_symbol_manifest(base, clashing);
    FAIL() << "a rule of equal precedence in the extension must fail";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "conflicting structural-symbol rules with equal precedence at line 44");
  }
}

// Field values 0 to 8 and match values 0 to 6 must survive a trip to text and back; parsing is
// case-sensitive and an unknown word yields no value.
TEST(StructuralSymbolManifestModel, EnumerationWords) {
  for (std::uint32_t v = 0; v <= 8; ++v) {
    const auto field = static_cast<SymbolRuleField>(v);
    EXPECT_EQ(symbol_rule_field_from_text(symbol_rule_field_text(field)), field);
  }
  for (std::uint32_t v = 0; v <= 6; ++v) {
    const auto match = static_cast<SymbolMatchMode>(v);
    EXPECT_EQ(symbol_match_mode_from_text(symbol_match_mode_text(match)), match);
  }
  EXPECT_FALSE(symbol_rule_field_from_text("Op_Name").has_value());
  EXPECT_FALSE(symbol_match_mode_from_text("regex").has_value());
}

constexpr const char* kManifestHeader =
    "priority\trule_id\tprovider_scope\tsource_domain\tfield\tmatch\tpattern\tstructural_symbol\tnote\n";
constexpr const char* kMetadata = "# policy_id=test-symbols\n# policy_version=3\n";

// A rule row with nine fields; `priority` and `match` replaceable.
std::string symbol_row(const std::string& id, const std::string& priority = "10", const std::string& match = "exact",
                       const std::string& field = "op_type") {
  // For example symbol_row("a") gives 10, a, ascend, task, op_type, exact, P-a, S, note; the
  // pattern follows the id so distinct ids never clash on precedence.
  return priority + "\t" + id + "\tascend\ttask\t" + field + "\t" + match + "\tP-" + id + "\tS\tnote\n";
}

using testing::LoadOutcome;

// Runs the loader and records what it throws; cases expecting a default-constructed outcome are
// files the loader accepts.
LoadOutcome load_manifest_outcome(const std::string& path) {
  return testing::load_outcome([&] { load_structural_symbol_manifest(path); });
}

// Priority text fails in two ways: a value that fits 64 bits but not 32, or trailing characters as
// in "12x", gives the loader's message with the line, while a value past 64 bits or without a
// leading digit lets the std::stol exception through with only "stol" as its message. A repeated
// header is read as a rule, so its "priority" word takes the second path.
TEST(StructuralSymbolManifestFile, LoadFaultsNameTheLine) {
  struct Case {
    const char* what;
    std::string text;
    LoadOutcome expected;
  };
  const std::string ok_row = symbol_row("a");
  const Case cases[] = {
      {"a trailing TAB makes ten fields",
       std::string(kMetadata) + kManifestHeader + "10\ta\tascend\ttask\top_type\texact\tP\tS\tn\t\n",
       {"invalid_argument", "structural-symbol rule at line 4 must contain nine tab-separated fields"}},
      {"a priority past 32 bits",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "2147483648"),
       {"invalid_argument", "invalid structural-symbol priority at line 4"}},
      {"a priority past 64 bits",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "99999999999999999999"),
       {"out_of_range", "stol"}},
      {"a priority without digits",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "high"),
       {"invalid_argument", "stol"}},
      {"digits then a letter",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "12x"),
       {"invalid_argument", "invalid structural-symbol priority at line 4"}},
      {"a second header is a rule", std::string(kMetadata) + kManifestHeader + kManifestHeader, {"invalid_argument", "stol"}},
      {"an unknown field word",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "1", "exact", "Op_Type"),
       {"invalid_argument", "unknown structural-symbol field at line 4: Op_Type"}},
      {"an unknown match word",
       std::string(kMetadata) + kManifestHeader + symbol_row("a", "1", "regex"),
       {"invalid_argument", "unknown structural-symbol match at line 4: regex"}},
      {"a wrong header",
       std::string(kMetadata) + "\n# comment\npriority\trule_id\n" + ok_row,
       {"invalid_argument", "invalid structural-symbol manifest header at line 5"}},
      {"no header at all",
       std::string(kMetadata) + "\n   \n# only comments\n",
       {"invalid_argument", "structural-symbol normalization manifest is empty: PATH"}},
      {"no policy_id",
       std::string("# policy_version=1\n") + kManifestHeader + ok_row,
       {"invalid_argument", "structural-symbol manifest requires policy_id and policy_version"}},
      {"metadata needs the blank after #",
       std::string("#policy_id=x\n# policy_version=1\n") + kManifestHeader + ok_row,
       {"invalid_argument", "structural-symbol manifest requires policy_id and policy_version"}},
      {"validation after parsing",
       std::string(kMetadata) + kManifestHeader + ok_row + ok_row,
       {"invalid_argument", "duplicate structural-symbol rule_id: a"}},
      {"a header followed only by comments", std::string(kMetadata) + kManifestHeader + "# nothing yet\n", {}},
      {"fields are trimmed", std::string(kMetadata) + kManifestHeader + symbol_row("a", " 10 ", " exact "), {}},
  };
  // One directory serves all cases; each case rewrites the same file name, so every load sees only
  // its own text.
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = testing::write_file(dir.path() / "symbols.tsv", c.text);
    const LoadOutcome expected = testing::with_path(c.expected, path);
    const LoadOutcome got = load_manifest_outcome(path);
    EXPECT_EQ(got.error_type, expected.error_type) << c.what;
    EXPECT_EQ(got.message, expected.message) << c.what;
  }
}

TEST(StructuralSymbolManifestFile, RecordsOriginOrderAndLaterMetadata) {
  testing::TempDir dir;
  const std::string text = std::string("# policy_id=first\n") + kManifestHeader + symbol_row("ten", "10") +
                           "# policy_id=second\n# policy_version=7\n" + symbol_row("five", "5") +
                           symbol_row("ten-later", "10") + "\n" + symbol_row("twenty", "20");
  const std::string path = testing::write_file(dir.path() / "symbols.tsv", text);
  const StructuralSymbolManifest manifest = load_structural_symbol_manifest(path);
  EXPECT_EQ(manifest.policy_id, "second");
  EXPECT_EQ(manifest.policy_version, "7");
  EXPECT_EQ(manifest.source_manifest, path);
  EXPECT_EQ(manifest.manifest_sha256, sha256_hex(text));
  EXPECT_EQ(ids_of(manifest), (std::vector<std::string>{"twenty", "ten", "ten-later", "five"}));
  const StructuralSymbolRule& twenty = manifest.rules[0];
  EXPECT_EQ(twenty.source_line, 9u);
  EXPECT_EQ(twenty.rule_origin, path);
  EXPECT_EQ(twenty.rule_origin_sha256, manifest.manifest_sha256);
  EXPECT_EQ(twenty.note, "note");
  EXPECT_EQ(twenty.field, SymbolRuleField::op_type);
}

// The YAML form loads into the same manifest: the digest covers the raw YAML text, hcom (7) sorts
// before base (5), and hcom's source_line is 15, the line of its "- priority: 7" item. An omitted
// note reads as empty, and a file of kind classification fails with a message naming the path.
TEST(StructuralSymbolManifestFile, YamlPolicyArrivesAsTheSameLines) {
  testing::TempDir dir;
  const std::string yaml = R"(schema: quillmoth-policy-v1
kind: symbol_normalization
metadata:
  policy_id: yaml-symbols
  policy_version: "2"
rules:
  - priority: 5
    rule_id: base
    provider_scope: ascend
    source_domain: task
    field: op_name
    match: ascend_decorated_kernel
    pattern: "*"
    structural_symbol: "{kernel_base}"
  - priority: 7
    rule_id: hcom
    provider_scope: ascend
    source_domain: communication
    field: any_identity
    match: contains_ci
    pattern: hcom_allreduce_
    structural_symbol: hcom_allReduce
    note: counters stripped
)";
  const std::string path = testing::write_file(dir.path() / "symbols.yaml", yaml);
  const StructuralSymbolManifest manifest = load_structural_symbol_manifest(path);
  EXPECT_EQ(manifest.policy_id, "yaml-symbols");
  EXPECT_EQ(manifest.manifest_sha256, sha256_hex(yaml));
  ASSERT_EQ(ids_of(manifest), (std::vector<std::string>{"hcom", "base"}));
  EXPECT_EQ(manifest.rules[0].source_line, 15u);
  EXPECT_EQ(manifest.rules[0].note, "counters stripped");
  EXPECT_EQ(manifest.rules[1].match, SymbolMatchMode::ascend_decorated_kernel);
  EXPECT_EQ(manifest.rules[1].note, "");

  const std::string wrong_kind =
      testing::write_file(dir.path() / "wrong.yaml", "schema: quillmoth-policy-v1\nkind: classification\n");
  EXPECT_EQ(load_manifest_outcome(wrong_kind).message, "unsupported policy schema or wrong policy kind: " + wrong_kind);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
 public:
  // Saves any previous value before overwriting so the destructor can restore it; name_ keeps the
  // caller's pointer, so the name must outlive the object, as the string literals used here do.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A named file wins regardless of the executable path, even one with only metadata and a header
// and no rules; a named file that cannot be opened raises at once instead of falling back to the
// search.
TEST(StructuralSymbolManifestFile, DefaultManifestSearch) {
  testing::TempDir dir;
  const std::string named = testing::write_file(dir.path() / "named.tsv", std::string(kMetadata) + kManifestHeader);
  {
    // Inner braces end each ScopedEnvironment before the next one sets the same variable.
    const ScopedEnvironment variable("QUILLMOTH_SYMBOL_RULES", named.c_str());
    EXPECT_EQ(load_default_structural_symbol_manifest("").policy_id, "test-symbols");
  }
  {
    const std::string missing = (dir.path() / "missing.tsv").string();
    const ScopedEnvironment variable("QUILLMOTH_SYMBOL_RULES", missing.c_str());
    try {
      load_default_structural_symbol_manifest("/usr/bin/quillmoth");
      FAIL() << "a named file that cannot be read is final";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "cannot open configuration: " + missing);
    }
  }
  // Empty: the candidates are searched, and the source tree ships the default.
  const ScopedEnvironment variable("QUILLMOTH_SYMBOL_RULES", "");
  const StructuralSymbolManifest shipped = load_default_structural_symbol_manifest("");
  EXPECT_EQ(shipped.policy_id, "quillmoth.default-structural-symbols");
  EXPECT_EQ(shipped.source_manifest, std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/default_structural_symbol_rules.yaml");
  EXPECT_FALSE(shipped.rules.empty());
}

}  // namespace
}  // namespace quillmoth
