/*
 * Tests loading signal rulesets from files in three forms. The full tab-separated form has a
 * 16-column header and "# key=value" metadata. The 7-column legacy form derives its metadata and
 * rule ids from the content, and the YAML form carries the same fields as keys. Helpers build
 * valid manifest text with one metadata line or rule column swapped, write it into a temporary
 * directory and capture either the policy or the exception text. The cases also pin which error
 * wins when several are present, and check digests, sort order, recorded source paths and the
 * default ruleset chosen through an environment variable.
 */
#include "rules/signal_ruleset_manifest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "rules/yaml_reader.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Header of the full form; a header line must match these names exactly, in both letter case and
// order.
const std::vector<std::string> kColumns = {"rule_id",
                                           "priority",
                                           "provider_scope",
                                           "source_domain",
                                           "field",
                                           "match",
                                           "pattern",
                                           "role",
                                           "required_fields",
                                           "structural_participation",
                                           "cost_treatment",
                                           "context_treatment",
                                           "provenance_treatment",
                                           "missing_evidence_behavior",
                                           "concrete_identity_behavior",
                                           "note"};

// Joins with single TABs and ends with a newline, so an empty field still takes a column, as r3's
// empty note does below.
std::string tab_joined_fields(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  return line + "\n";
}

// A valid 16-column rule row with some columns replaced.
std::string rule_row(const std::string& id, const std::map<std::string, std::string>& changes = {}) {
  // The defaults describe an anchor rule matching exactly on task_type with identity
  // participation. A change keyed by a name missing from kColumns is stored but never written out.
  std::map<std::string, std::string> values = {{"rule_id", id},
                                               {"priority", "10"},
                                               {"provider_scope", "any"},
                                               {"source_domain", "task"},
                                               {"field", "task_type"},
                                               {"match", "exact"},
                                               {"pattern", "MatMul-" + id},
                                               {"role", "anchor"},
                                               {"required_fields", "task_type"},
                                               {"structural_participation", "identity"},
                                               {"cost_treatment", "retained_for_attribution"},
                                               {"context_treatment", "retained"},
                                               {"provenance_treatment", "retained"},
                                               {"missing_evidence_behavior", "continue_or_fallback"},
                                               {"concrete_identity_behavior", "apply"},
                                               {"note", "n"}};
  for (const auto& [column, value] : changes) values[column] = value;
  std::vector<std::string> fields;
  // Columns come out in kColumns order, not map order, so every row has exactly 16 fields.
  for (const std::string& column : kColumns) fields.push_back(values[column]);
  return tab_joined_fields(fields);
}

// The nine metadata lines (lines 1-9), optionally with one replaced or
// dropped (empty replacement).
std::string ruleset_metadata(const std::string& key = "", const std::string& line = "") {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"manifest_schema", "quillmoth.evidence-role-policy/v1"},
      {"policy_id", "p"},
      {"policy_version", "1"},
      {"provider_scopes", "any"},
      {"fallback_identity_role", "unknown_anchor"},
      {"fallback_cost_treatment", "retained_for_attribution"},
      {"fallback_context_treatment", "retained"},
      {"fallback_provenance_treatment", "retained"},
      {"missing_evidence_behavior", "continue_or_fallback"}};
  std::string text;
  for (const auto& [k, v] : entries) {
    if (k != key) {
      text += "# " + k + "=" + v + "\n";
    } else if (!line.empty()) {
      text += line + "\n";
    }
  }
  return text;
}

const std::string kHeader = tab_joined_fields(kColumns);
// The legacy header has no rule_id, provider_scope, required_fields or treatment columns; loading
// derives them.
const std::string kLegacyHeader = "priority\tsource_domain\tfield\tmatch\tpattern\trole\tnote\n";

struct Loaded {
  SignalPolicy policy;
  std::string error;
};

// Catches every std::exception, so file, conversion and validation errors all become comparable
// text. On failure the policy is left default-constructed.
Loaded load_text(const testing::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = testing::write_file(dir.path() / name, text);
  try {
    return {load_signal_ruleset(path), ""};
  } catch (const std::exception& error) {
    return {{}, error.what()};
  }
}

// Line 10 is the header, rules start at line 11.
TEST(SignalRulesetManifest, BadTabSeparatedManifests) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string m = ruleset_metadata();
  // "rule_id\tpriority" is 16 characters, so kHeader.substr(16) starts at the TAB before
  // provider_scope and the line reads priority, rule_id, then the rest. substr(7) keeps everything
  // after "rule_id", so only one letter's case differs. A TAB inserted before the newline makes 17
  // fields. 2147483648 is one past the largest 32-bit signed value.
  const Case cases[] = {
      {"header out of order", m + "priority\trule_id" + kHeader.substr(16) + rule_row("r1"),
       "invalid signal ruleset header at line 10"},
      {"header letter case", m + "Rule_id" + kHeader.substr(7) + rule_row("r1"),
       "invalid signal ruleset header at line 10"},
      {"trailing TAB adds a field", m + kHeader + rule_row("r1").insert(rule_row("r1").size() - 1, "\t"),
       "signal rule at line 11 must contain 16 tab-separated fields"},
      {"legacy field count", kLegacyHeader + "10\ttask\ttask_type\texact\tMatMul\tanchor\n",
       "signal rule at line 2 must contain 7 tab-separated fields"},
      {"duplicate rule id", m + kHeader + rule_row("r1") + rule_row("r1", {{"pattern", "x"}}),
       "duplicate signal rule id at line 12: r1"},
      {"priority above 32 bits", m + kHeader + rule_row("r1", {{"priority", "2147483648"}}),
       "invalid signal rule priority at line 11"},
      {"priority with trailing letters", m + kHeader + rule_row("r1", {{"priority", "12x"}}),
       "invalid signal rule priority at line 11"},
      {"priority without digits", m + kHeader + rule_row("r1", {{"priority", "x"}}), "stol"},
      {"second header is a rule row", m + kHeader + kHeader, "stol"},
      {"unknown field", m + kHeader + rule_row("r1", {{"field", "Task_Type"}}),
       "unknown signal rule field at line 11: Task_Type"},
      {"unknown match", m + kHeader + rule_row("r1", {{"match", "regex"}}),
       "unknown signal rule match at line 11: regex"},
      {"ignore is legacy only", m + kHeader + rule_row("r1", {{"role", "ignore"}}),
       "unknown signal rule role at line 11: ignore"},
      {"leftmost bad column wins", m + kHeader + rule_row("r1", {{"role", "x"}, {"cost_treatment", "y"}}),
       "unknown signal rule role at line 11: x"},
      {"participation", m + kHeader + rule_row("r1", {{"structural_participation", "partial"}}),
       "unknown signal structural participation at line 11: partial"},
      {"cost", m + kHeader + rule_row("r1", {{"cost_treatment", "dropped"}}),
       "unknown signal cost treatment at line 11: dropped"},
      {"context", m + kHeader + rule_row("r1", {{"context_treatment", "dropped"}}),
       "unknown signal context treatment at line 11: dropped"},
      {"provenance", m + kHeader + rule_row("r1", {{"provenance_treatment", "dropped"}}),
       "unknown signal provenance treatment at line 11: dropped"},
      {"missing evidence", m + kHeader + rule_row("r1", {{"missing_evidence_behavior", "stop"}}),
       "unknown signal missing-evidence behavior at line 11: stop"},
      {"concrete identity", m + kHeader + rule_row("r1", {{"concrete_identity_behavior", "defer"}}),
       "unknown signal concrete-identity behavior at line 11: defer"},
      {"comments only", "# nothing\n\n#\n", "signal classification ruleset is empty: PATH"},
      {"comment with an equals sign", m + "# see a=b\n" + kHeader + rule_row("r1"),
       "unknown signal policy metadata: see a"},
      {"metadata given twice", m + "#policy_id=again\n" + kHeader,
       "invalid or duplicate signal policy metadata: policy_id"},
      {"metadata without value", ruleset_metadata("policy_id", "# policy_id=") + kHeader,
       "invalid or duplicate signal policy metadata: policy_id"},
      {"metadata missing", ruleset_metadata("missing_evidence_behavior") + kHeader,
       "signal policy manifest missing metadata: missing_evidence_behavior"},
      {"first missing key named",
       ruleset_metadata("manifest_schema").substr(ruleset_metadata("manifest_schema").find('\n') + 1) + kHeader,
       "signal policy manifest missing metadata: manifest_schema"},
      {"fallback role ignore", ruleset_metadata("fallback_identity_role", "# fallback_identity_role=ignore") + kHeader,
       "unknown signal rule role at line 0: ignore"},
      {"fallback role anchor", ruleset_metadata("fallback_identity_role", "# fallback_identity_role=anchor") + kHeader,
       "signal policy fallback_identity_role must be unknown_anchor"},
      {"bad row reported before bad metadata",
       ruleset_metadata("policy_id", "# policy_id=") + kHeader + rule_row("r1", {{"match", "regex"}}),
       "unknown signal rule match at line 11: regex"},
      {"rule checks after parsing", m + kHeader + rule_row("r1", {{"role", "auxiliary"}}),
       "signal role and structural_participation disagree at line 11"},
  };
  // When a priority has no digits, including a repeated header read as a rule row, the
  // conversion's own "stol" text passes through. Row errors are reported before invalid metadata,
  // and build_signal_policy's rule checks run only after parsing succeeds.
  const testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("rules.tsv");
    std::string message = c.message;
    // The "comments only" message holds the file path, known only once the temporary directory
    // exists.
    if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path);
    EXPECT_EQ(load_text(dir, "rules.tsv", c.text).error, message) << c.name;
  }
}

TEST(SignalRulesetManifest, BadYamlManifests) {
  const std::string head =
      "schema: quillmoth-policy-v1\nkind: classification\nmetadata:\n"
      "  manifest_schema: quillmoth.evidence-role-policy/v1\n  policy_id: p\n  policy_version: \"1\"\n"
      "  provider_scopes: any\n  fallback_identity_role: unknown_anchor\n"
      "  fallback_cost_treatment: retained_for_attribution\n  fallback_context_treatment: retained\n"
      "  fallback_provenance_treatment: retained\n  missing_evidence_behavior: continue_or_fallback\n"
      "rules:\n";
  const std::string rule =
      "  - rule_id: r1\n    priority: PRIORITY\n    provider_scope: any\n    source_domain: task\n"
      "    field: task_type\n    match: exact\n    pattern: MatMul\n    role: anchor\n"
      "    required_fields: task_type\n    structural_participation: identity\n"
      "    cost_treatment: retained_for_attribution\n    context_treatment: retained\n"
      "    provenance_treatment: retained\n    missing_evidence_behavior: continue_or_fallback\n"
      "    concrete_identity_behavior: apply\n";
  // Replaces the 8-character PRIORITY placeholder, so each case sets only the priority text.
  const auto with_priority = [&](const std::string& priority) {
    std::string text = rule;
    return text.replace(text.find("PRIORITY"), 8, priority);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // "1e3" is not taken as an integer, a repeated key inside one entry is refused, and an explicit
  // !!null tag is rejected. A second document after "---" fails the whole file. A comment line of
  // kConfigurationByteLimit bytes alone pushes the file over the size cap, which the message
  // reports as 1 MiB with the path.
  const Case cases[] = {
      {"bad priority names the rule's line", head + with_priority("10") + with_priority("1e3"),
       "invalid signal rule priority at line 29"},
      {"repeated key in a rule", head + with_priority("10") + "    priority: 11\n",
       "configuration: unknown or duplicate key: priority"},
      {"null tag", head + with_priority("!!null 10"), "configuration: unsupported scalar tag"},
      {"two documents", head + with_priority("10") + "---\nx: 1\n",
       "configuration must contain one valid YAML document"},
      {"over the size cap", head + with_priority("10") + "# " + std::string(kConfigurationByteLimit, 'x') + "\n",
       "configuration exceeds 1 MiB: PATH"},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    std::string message = c.message;
    if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, dir.file("rules.yaml"));
    EXPECT_EQ(load_text(dir, "rules.yaml", c.text).error, message) << c.name;
  }
  const Loaded loaded = load_text(dir, "rules.yaml", head + with_priority("10"));
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.policy.input_format, "yaml");
  // source_line is the line where the rule's "- rule_id" entry begins.
  EXPECT_EQ(loaded.policy.rules.at(0).source_line, 14u);
}

TEST(SignalRulesetManifest, FullFormReadsRulesAndMetadataAnywhere) {
  const testing::TempDir dir;
  const std::string text = kHeader + rule_row("r1", {{"priority", "5"}}) + "\n# a plain comment\n" +
                           rule_row("r2", {{"field", "blob"},
                                           {"match", "contains"},
                                           {"required_fields", "blob"},
                                           {"role", "transparent"},
                                           {"structural_participation", "excluded"},
                                           {"cost_treatment", "retained_as_evidence"},
                                           {"concrete_identity_behavior", "defer_to_identity_rules"}}) +
                           ruleset_metadata() + "\t\t\n" + rule_row("r3", {{"priority", " 7 "}, {"note", ""}});
  const Loaded loaded = load_text(dir, "rules.tsv", text);
  ASSERT_EQ(loaded.error, "");
  const SignalPolicy& policy = loaded.policy;
  EXPECT_EQ(policy.policy_id, "p");
  // Both digests cover the raw file text, and with no overrides they are equal.
  EXPECT_EQ(policy.manifest_sha256, sha256_hex(text));
  EXPECT_EQ(policy.effective_config_sha256, sha256_hex(text));
  EXPECT_EQ(policy.input_format, "flat_tsv");
  EXPECT_EQ(policy.input_sources, dir.file("rules.tsv"));
  EXPECT_EQ(policy.config_overrides, "");
  ASSERT_EQ(policy.rules.size(), 3u);
  // Priorities 10, 7, 5 in that order.
  const SignalRule& r2 = policy.rules[0];
  EXPECT_EQ(r2.rule_id, "r2");
  EXPECT_EQ(r2.field, SignalField::blob);
  EXPECT_EQ(r2.match, SignalMatchKind::contains);
  EXPECT_EQ(r2.role, SignalRole::transparent);
  EXPECT_EQ(r2.cost_treatment, CostTreatment::retained_as_evidence);
  EXPECT_EQ(r2.concrete_identity_behavior, ConcreteIdentityBehavior::defer_to_identity_rules);
  EXPECT_EQ(r2.source_line, 5u);
  // declaration_order counts rule rows only (r1 0, r2 1, r3 2), while source_line counts every
  // file line.
  EXPECT_EQ(r2.declaration_order, 1u);
  EXPECT_EQ(policy.rules[1].rule_id, "r3");
  EXPECT_EQ(policy.rules[1].priority, 7);
  EXPECT_EQ(policy.rules[1].source_line, 16u);
  EXPECT_EQ(policy.rules[1].declaration_order, 2u);
  EXPECT_EQ(policy.rules[2].rule_id, "r1");
}

TEST(SignalRulesetManifest, LegacyFormDerivesItsIdentity) {
  const testing::TempDir dir;
  // In the legacy form, comments are never metadata, even with '='. A CRLF ending is accepted, and
  // role "ignore" is still valid here.
  const std::string rows =
      "10\ttask\ttask_type\texact\tMatMul\tanchor\tmatrix\n"
      "# see a=b is only a comment here\n"
      "5\ttask\tblob\tcontains\tmemcpy\tignore\tcopies\r\n";
  const Loaded a = load_text(dir, "a.tsv", kLegacyHeader + rows);
  const Loaded b = load_text(dir, "b.tsv", "# other comment\n" + kLegacyHeader + rows);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  // a's file is exactly the header plus rows, so this digest is a's manifest hash. b's leading
  // comment changes its hash and therefore its version.
  const std::string digest = sha256_hex(kLegacyHeader + rows);
  EXPECT_EQ(a.policy.policy_id, "quillmoth.legacy-signal-rules");
  // The version is "1+sha256:" followed by the first 16 hex digits of the manifest hash.
  EXPECT_EQ(a.policy.policy_version, "1+sha256:" + digest.substr(0, 16));
  EXPECT_EQ(a.policy.provider_scopes, "any");
  EXPECT_EQ(a.policy.manifest_sha256, digest);
  ASSERT_EQ(a.policy.rules.size(), 2u);
  const SignalRule& matmul = a.policy.rules[0];
  // The legacy id hashes the rule's precedence key: domain task, scope any, field and match 0,
  // pattern MATMUL, priority 10. Comments or line positions therefore do not change it.
  EXPECT_EQ(matmul.rule_id, "legacy." + sha256_hex("task\nany\n0\n0\nMATMUL\n10").substr(0, 16));
  EXPECT_EQ(matmul.provider_scope, "any");
  EXPECT_EQ(matmul.required_fields, "task_type");
  EXPECT_EQ(matmul.structural_participation, StructuralParticipation::identity);
  EXPECT_EQ(matmul.cost_treatment, CostTreatment::retained_for_attribution);
  const SignalRule& copy = a.policy.rules[1];
  // Legacy "ignore" becomes an auxiliary role with excluded participation, and required_fields is
  // the rule's own field.
  EXPECT_EQ(copy.role, SignalRole::auxiliary);
  EXPECT_EQ(copy.structural_participation, StructuralParticipation::excluded);
  EXPECT_EQ(copy.required_fields, "blob");
  // A comment changes the version but not the rule ids.
  EXPECT_NE(a.policy.policy_version, b.policy.policy_version);
  EXPECT_EQ(b.policy.rules[0].rule_id, matmul.rule_id);
  EXPECT_EQ(b.policy.rules[1].rule_id, copy.rule_id);
}

TEST(SignalRulesetManifest, RelativeSourcesAreRecordedAbsolute) {
  const testing::TempDir dir;
  // Creating rules/keep makes a real rules directory for "./rules/.." to pass through.
  testing::write_file(dir.path() / "rules" / "keep", "");
  testing::write_file(dir.path() / "cls.tsv", kLegacyHeader);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The relative path is resolved against the working directory set just above, and is recorded
  // absolute and normalised.
  const SignalPolicy policy = load_signal_ruleset("./rules/../cls.tsv");
  std::filesystem::current_path(previous);
  EXPECT_EQ(policy.input_sources, dir.file("cls.tsv"));
  // A legacy header with no rows loads as an empty policy, whereas a file of comments only is
  // refused.
  EXPECT_TRUE(policy.rules.empty());
}

TEST(SignalRulesetManifest, DefaultRulesetFollowsTheEnvironment) {
  const std::string shipped = std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + kDefaultClassificationRulesFile;
  // The overwrite flag 1 replaces any value already set in the test environment.
  setenv(kClassificationRulesVariable, shipped.c_str(), 1);
  // An empty name loads the file the variable points to, here the shipped default ruleset.
  const SignalPolicy policy = load_default_signal_ruleset("");
  EXPECT_EQ(policy.policy_id, "quillmoth.default-signal-classification");
  EXPECT_EQ(policy.input_format, "yaml");
  EXPECT_FALSE(policy.rules.empty());

  setenv(kClassificationRulesVariable, "/nonexistent/rules.yaml", 1);
  try {
    // With the variable pointing at a missing file, the named load throws the open error rather
    // than falling back.
    load_default_signal_ruleset("quillmoth");
    ADD_FAILURE() << "a missing named ruleset was replaced by a default";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "cannot open configuration: /nonexistent/rules.yaml");
  }
  // Removing the variable keeps later tests from inheriting it.
  unsetenv(kClassificationRulesVariable);
}

}  // namespace
}  // namespace quillmoth
