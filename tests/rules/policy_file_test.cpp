/*
 * Exercises load_policy_file, which reads a policy file into a PolicySource holding manifest
 * lines, the file line each came from, a format name, the source path and a SHA-256 of the raw
 * text. A file ending in lower-case .yaml or .yml is parsed as YAML and rewritten as a
 * tab-separated manifest: sorted "# key=value" metadata comments, a header row of rule field names
 * and one row per rule. Any other file is split at line feeds as flat TSV. Faults are checked by
 * their exact exception messages, and absolute_policy_path is checked for lexical path
 * normalisation.
 */
#include "rules/policy_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// A classification policy: the first rule gives every field, the second
// leaves out the optional required_fields and note.
const std::string kClassificationYaml = R"(schema: quillmoth-policy-v1
kind: classification
metadata:
  policy_id: test-policy
  manifest_schema: quillmoth.evidence-role-policy/v1
  policy_version: "1"
  provider_scopes: any
  fallback_identity_role: unknown_anchor
  fallback_cost_treatment: retained_for_attribution
  fallback_context_treatment: retained
  fallback_provenance_treatment: retained
  missing_evidence_behavior: continue_or_fallback
rules:
  - rule_id: compute.matmul
    priority: 100
    provider_scope: any
    source_domain: task
    field: task_type
    match: exact
    pattern: MatMul
    role: anchor
    required_fields: task_type
    structural_participation: identity
    cost_treatment: retained_for_attribution
    context_treatment: retained
    provenance_treatment: retained
    missing_evidence_behavior: continue_or_fallback
    concrete_identity_behavior: apply
    note: matrix multiply
  - rule_id: copy.memcpy
    priority: 50
    provider_scope: any
    source_domain: task
    field: blob
    match: contains
    pattern: memcpy
    role: auxiliary
    structural_participation: excluded
    cost_treatment: retained_as_evidence
    context_treatment: retained
    provenance_treatment: retained
    missing_evidence_behavior: continue_or_fallback
    concrete_identity_behavior: apply
)";

// Replaces only the first occurrence. Throwing when the text is absent makes an edit that no
// longer applies fail the test, instead of quietly loading the unedited fixture.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("test text lacks: " + from);
  return text.replace(at, from.size(), to);
}

// Returns the message of any std::exception the load throws, or an empty string on success, so a
// fault case that wrongly loads fails against its non-empty expected message.
std::string load_error(const std::string& path, const std::string& kind) {
  try {
    load_policy_file(path, kind);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(PolicyFile, YamlClassificationBecomesManifestLines) {
  const testing::TempDir dir;
  const std::string path = testing::write_file(dir.path() / "rules.yaml", kClassificationYaml);
  const PolicySource source = load_policy_file(path, kClassificationPolicyKind);

  // Metadata is sorted by key, not kept in file order: policy_id comes first in the file but
  // seventh here. The quoted "1" loses its quotes. The second rule has no required_fields or note,
  // so both columns stay empty: an empty field after auxiliary, and a trailing tab.
  const std::vector<std::string> expected = {
      "# fallback_context_treatment=retained",
      "# fallback_cost_treatment=retained_for_attribution",
      "# fallback_identity_role=unknown_anchor",
      "# fallback_provenance_treatment=retained",
      "# manifest_schema=quillmoth.evidence-role-policy/v1",
      "# missing_evidence_behavior=continue_or_fallback",
      "# policy_id=test-policy",
      "# policy_version=1",
      "# provider_scopes=any",
      "rule_id\tpriority\tprovider_scope\tsource_domain\tfield\tmatch\tpattern\trole\trequired_fields\t"
      "structural_participation\tcost_treatment\tcontext_treatment\tprovenance_treatment\t"
      "missing_evidence_behavior\tconcrete_identity_behavior\tnote",
      "compute.matmul\t100\tany\ttask\ttask_type\texact\tMatMul\tanchor\ttask_type\tidentity\t"
      "retained_for_attribution\tretained\tretained\tcontinue_or_fallback\tapply\tmatrix multiply",
      "copy.memcpy\t50\tany\ttask\tblob\tcontains\tmemcpy\tauxiliary\t\texcluded\tretained_as_evidence\t"
      "retained\tretained\tcontinue_or_fallback\tapply\t",
  };
  EXPECT_EQ(source.lines, expected);
  // Metadata lines carry their value's line; header and first rule the line
  // of the first rule's dash.
  const std::vector<std::uint64_t> numbers = {10, 9, 8, 11, 5, 12, 4, 6, 7, 14, 14, 30};
  EXPECT_EQ(source.line_numbers, numbers);
  EXPECT_EQ(source.format, "yaml");
  EXPECT_EQ(source.source_path, path);
  // The digest covers the file's raw text, not the generated lines.
  EXPECT_EQ(source.sha256, sha256_hex(kClassificationYaml));
}

// Messages without the placeholder come back unchanged, since most faults name a key rather than
// the file.
std::string with_path(std::string message, const std::string& path) {
  const std::size_t at = message.find("PATH");
  return at == std::string::npos ? message : message.replace(at, 4, path);
}

TEST(PolicyFile, YamlPolicyFaults) {
  struct Case {
    const char* name;
    std::string text;
    std::string kind;
    std::string message;  // "PATH" stands for the file's path
  };
  const std::string cls = kClassificationPolicyKind;
  const std::string& base = kClassificationYaml;
  const std::string head = "schema: quillmoth-policy-v1\nkind: classification\n";
  // A well-formed event_reconciliation document under the v1 schema. Its only fault is that YAML
  // reconciliation needs policy/v2.
  const std::string reconciliation =
      "schema: quillmoth-policy-v1\nkind: event_reconciliation\nmetadata:\n"
      "  manifest_schema: quillmoth.event-reconciliation-policy/v1\n  policy_id: r\n  policy_version: \"1\"\n"
      "  unmatched_behavior: independent\nrules: []\n";
  // With both sections absent the loader names rules, and with every metadata key absent it names
  // the alphabetically first one. The literal block "|" yields "1" plus a line feed, which the
  // single-line rule refuses. "!!null" is refused as a tag even though the text after it is
  // ordinary.
  const Case cases[] = {
      {"wrong schema", replaced(base, "policy-v1", "policy-v2"), cls,
       "unsupported policy schema or wrong policy kind: PATH"},
      {"wrong kind", base, kSymbolNormalizationPolicyKind, "unsupported policy schema or wrong policy kind: PATH"},
      {"unknown top-level key", replaced(base, "kind:", "extra: 1\nkind:"), cls,
       "configuration: unknown or duplicate key: extra"},
      {"rules named first when both are absent", head, cls, "configuration: missing rules"},
      {"metadata key named first in sorted order", head + "metadata: {}\nrules: []\n", cls,
       "configuration: missing fallback_context_treatment"},
      {"rules not a sequence", base.substr(0, base.find("rules:\n")) + "rules: {}\n", cls,
       "configuration: expected a sequence"},
      {"rule not a mapping", base.substr(0, base.find("rules:\n")) + "rules: [x]\n", cls,
       "configuration: expected a mapping"},
      {"metadata key absent", replaced(base, "  policy_id: test-policy\n", ""), cls,
       "configuration: missing policy_id"},
      {"metadata key of another kind", replaced(base, "  policy_id:", "  unmatched_behavior: x\n  policy_id:"), cls,
       "configuration: unknown or duplicate key: unmatched_behavior"},
      {"repeated metadata key", replaced(base, "  policy_id:", "  policy_id: again\n  policy_id:"), cls,
       "configuration: unknown or duplicate key: policy_id"},
      {"quoted value with a trailing blank", replaced(base, "\"1\"", "\"1 \""), cls,
       "policy values must be single-line without surrounding whitespace"},
      {"literal block keeps its line feed", replaced(base, "\"1\"", "|\n    1"), cls,
       "policy values must be single-line without surrounding whitespace"},
      {"non-optional rule field absent", replaced(base, "    role: anchor\n", ""), cls, "configuration: missing role"},
      {"field of another kind", replaced(base, "    note: matrix", "    structural_symbol: matrix"), cls,
       "configuration: unknown or duplicate key: structural_symbol"},
      {"first field begins with #", replaced(base, "rule_id: compute.matmul", "rule_id: \"#matmul\""), cls,
       "policy first field cannot begin with #"},
      {"null-tagged value", replaced(base, "pattern: MatMul", "pattern: !!null MatMul"), cls,
       "configuration: unsupported scalar tag"},
      {"reconciliation YAML needs schema v2", reconciliation, kEventReconciliationPolicyKind,
       "YAML reconciliation requires policy/v2"},
  };
  // Every case rewrites the same rules.yaml before loading, so PATH expands to one path
  // throughout.
  const testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = testing::write_file(dir.path() / "rules.yaml", c.text);
    EXPECT_EQ(load_error(path, c.kind), with_path(c.message, path)) << c.name;
  }
}

// The symbol form also sorts metadata, putting policy_id before policy_version. Only the first
// column is checked for a leading "#", so note keeps "#tag".
TEST(PolicyFile, SymbolPolicyKeepsSortedMetadataAndAllowsHashInLaterFields) {
  const std::string text =
      "schema: quillmoth-policy-v1\nkind: symbol_normalization\nmetadata:\n  policy_version: \"2\"\n"
      "  policy_id: sym\nrules:\n  - {priority: 1, rule_id: r, provider_scope: any, source_domain: task,\n"
      "     field: op_name, match: exact, pattern: a, structural_symbol: A, note: \"#tag\"}\n";
  const testing::TempDir dir;
  const PolicySource source =
      load_policy_file(testing::write_file(dir.path() / "sym.yml", text), kSymbolNormalizationPolicyKind);
  const std::vector<std::string> expected = {
      "# policy_id=sym", "# policy_version=2",
      "priority\trule_id\tprovider_scope\tsource_domain\tfield\tmatch\tpattern\tstructural_symbol\tnote",
      "1\tr\tany\ttask\top_name\texact\ta\tA\t#tag"};
  EXPECT_EQ(source.lines, expected);
}

// This moves note to second place with a trailing YAML comment and prepends a comment line. The
// lines stay equal, so comments and key order do not reach them. The extra first line shifts the
// recorded numbers, and the changed bytes change the digest.
TEST(PolicyFile, CommentsAndKeyOrderChangeOnlyTheDigest) {
  const testing::TempDir dir;
  const std::string reordered =
      replaced(replaced(kClassificationYaml, "    note: matrix multiply\n", ""), "  - rule_id: compute.matmul\n",
               "  - rule_id: compute.matmul\n    note: matrix multiply  # moved\n");
  const PolicySource a =
      load_policy_file(testing::write_file(dir.path() / "a.yaml", kClassificationYaml), "classification");
  const PolicySource b =
      load_policy_file(testing::write_file(dir.path() / "b.yaml", "# header\n" + reordered), "classification");
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_NE(a.line_numbers, b.line_numbers);
  EXPECT_NE(a.sha256, b.sha256);
}

// Without a YAML extension, files are split only at line feeds, with no trimming or metadata
// parsing. Carriage returns and "#b" pass through, and a final line feed adds no line. The kind
// argument is ignored, and numbers run from 1 to n.
TEST(PolicyFile, TabSeparatedManifestsAreSplitAtLineFeeds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty middle line", "a\n\nb", {"a", "", "b"}},
      {"final line feed adds no line", "a\n\nb\n", {"a", "", "b"}},
      {"carriage returns stay", "a\r\n#b\r\n", {"a\r", "#b\r"}},
      {"empty file", "", {}},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = testing::write_file(dir.path() / "rules.tsv", c.text);
    const PolicySource source = load_policy_file(path, "no kind is looked at");
    EXPECT_EQ(source.lines, c.lines) << c.name;
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t n = 1; n <= c.lines.size(); ++n) numbers.push_back(n);
    EXPECT_EQ(source.line_numbers, numbers) << c.name;
    EXPECT_EQ(source.format, "flat_tsv") << c.name;
    EXPECT_EQ(source.sha256, sha256_hex(c.text)) << c.name;
  }
}

// Only a final extension of exactly .yaml or .yml selects YAML. Upper or mixed case, a trailing
// .bak, or a name that is just ".yaml" loads the same text as flat TSV without error.
TEST(PolicyFile, OnlyLowerCaseYamlExtensionsSelectTheYamlForm) {
  struct Case {
    const char* name;
    const char* format;
  };
  const Case cases[] = {{"rules.yaml", "yaml"},    {"rules.yml", "yaml"},          {"RULES.YAML", "flat_tsv"},
                        {"rules.Yml", "flat_tsv"}, {"rules.yaml.bak", "flat_tsv"}, {".yaml", "flat_tsv"}};
  const testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = testing::write_file(dir.path() / c.name, kClassificationYaml);
    EXPECT_EQ(load_policy_file(path, kClassificationPolicyKind).format, c.format) << c.name;
  }
  // A missing file raises "cannot open configuration: " followed by the path as given.
  EXPECT_EQ(load_error(dir.file("absent.yaml"), "classification"),
            "cannot open configuration: " + dir.file("absent.yaml"));
}

// Dot segments go, ".." drops the previous segment and repeated separators collapse. A relative
// path is joined onto the current working directory.
TEST(PolicyFile, SourcePathsAreMadeAbsoluteLexically) {
  EXPECT_EQ(absolute_policy_path("/srv/./rules/../cls.tsv"), "/srv/cls.tsv");
  EXPECT_EQ(absolute_policy_path("/srv//a///b"), "/srv/a/b");
  EXPECT_EQ(absolute_policy_path("cls.tsv"), (std::filesystem::current_path() / "cls.tsv").string());
}

}  // namespace
}  // namespace quillmoth
