/*
 * Checks how event-reconciliation manifests are loaded and how the resulting policy behaves. Each
 * test writes manifest text into a temporary directory, loads it, and compares either the policy's
 * fields or the error type and message captured by LoadOutcome. Rows start from a map of valid
 * defaults, which a case overrides column by column. They are then emitted in the column order of
 * the chosen schema, so one helper yields both version 1 and version 2 rows. Later tests cover
 * priority-ordered rules, first-match metadata lookup, YAML input, merging an overlay policy into
 * a base one, and the default manifest search driven by an environment variable.
 */
#include "rules/event_reconciliation_policy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "rules/manifest_load_outcome.hpp"
#include "rules/policy_file.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

constexpr const char* kV1 = "quillmoth.event-reconciliation-policy/v1";
constexpr const char* kV2 = "quillmoth.event-reconciliation-policy/v2";
// Header and field order for version 2 manifests. task_row emits values in exactly this order, so
// a row and a header built from the same list have equal field counts.
const std::vector<std::string> kColumnsV2 = {
    "priority",
    "rule_id",
    "provider_scope",
    "source_domain",
    "task_type",
    "generic_context_id",
    "concrete_context_id",
    "min_contained_fraction",
    "task_op_type",
    "communication_op_name_prefix",
    "identity_policy",
    "note",
};
// Version 1 lacks task_op_type, communication_op_name_prefix and identity_policy, so its rows have
// nine fields. A version 2 manifest rejects this header, as the header case in
// LoadFaultsInCheckOrder shows.
const std::vector<std::string> kColumnsV1 = {
    "priority",
    "rule_id",
    "provider_scope",
    "source_domain",
    "task_type",
    "generic_context_id",
    "concrete_context_id",
    "min_contained_fraction",
    "note",
};

// Puts a TAB before each field once the line already holds text, and ends with a newline so rows
// can be concatenated straight after the header.
std::string tab_joined(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  return line + "\n";
}

std::string metadata(const std::string& schema = kV2) {
  return "# manifest_schema=" + schema +
         "\n# policy_id=test-er\n# policy_version=1\n# unmatched_behavior=independent\n";
}

// A valid task rule of the given schema with some columns replaced.
std::string task_row(const std::string& id, const std::map<std::string, std::string>& changes = {},
                     const std::vector<std::string>& columns = kColumnsV2) {
  // The defaults form a valid version 2 task rule. Generic context 4294967295 differs from
  // concrete context 0, the fraction 0.9 lies in [0,1], and the three communication columns stay
  // empty, as a task rule needs.
  std::map<std::string, std::string> values = {
      {"priority", "10"},
      {"rule_id", id},
      {"provider_scope", "ascend"},
      {"source_domain", "task"},
      {"task_type", "KERNEL_AICORE"},
      {"generic_context_id", "4294967295"},
      {"concrete_context_id", "0"},
      {"min_contained_fraction", "0.9"},
      {"task_op_type", ""},
      {"communication_op_name_prefix", ""},
      {"identity_policy", ""},
      {"note", "n"},
  };
  // Changes may also name columns that are not in the schema; they are stored here but dropped
  // below.
  for (const auto& [column, value] : changes) values[column] = value;
  std::vector<std::string> fields;
  // Only the schema's own columns are emitted, so passing kColumnsV1 drops the three version 2
  // columns.
  for (const std::string& column : columns) fields.push_back(values[column]);
  return tab_joined(fields);
}

// Turns the default task row into a valid task+communication_op rule: no task type, an op type, a
// name prefix, and the identity policy such rules require. Caller changes are applied on top of
// these overrides, and the merged map is then passed to task_row as changes to its defaults.
std::string communication_row(const std::string& id, const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> values = {
      {"source_domain", "task+communication_op"},
      {"task_type", ""},
      {"task_op_type", "HcomAllReduce"},
      {"communication_op_name_prefix", "hcom_allReduce_"},
      {"identity_policy", "same_input,device,unique_containment"},
  };
  for (const auto& [column, value] : changes) values[column] = value;
  return task_row(id, values);
}

using testing::LoadOutcome;

// Runs the loader inside testing::load_outcome, which captures the type and message of a thrown
// exception. The cases whose expected outcome is {} require the load to succeed.
LoadOutcome load_outcome(const std::string& path) {
  return testing::load_outcome([&] { load_event_reconciliation_manifest(path); });
}

// Each case isolates one check, so the expected message shows which check runs first. The empty
// file fails on its missing schema, not on being empty, so the schema check comes first. A
// priority of 2147483648, one past the 32-bit maximum, gets the loader's own range message, while
// a value beyond 64 bits lets stoll's out_of_range escape. "12ab" gets past stoll but fails the
// tail check, whereas "high" fails inside stoll itself. Likewise "0.5x", nan and inf hit the
// fraction range message, while "x" fails in stod.
TEST(EventReconciliationManifest, LoadFaultsInCheckOrder) {
  const std::string header = tab_joined(kColumnsV2);
  const std::string ok = task_row("a");
  struct Case {
    const char* what;
    std::string text;
    LoadOutcome expected;
  };
  const Case cases[] = {
      {"no schema line, even when otherwise empty",
       "",
       {"invalid_argument", "event-reconciliation manifest missing metadata: manifest_schema"}},
      {"an unknown schema",
       "# manifest_schema=v3\n" + header,
       {"invalid_argument", "unsupported event-reconciliation manifest schema: v3"}},
      {"metadata only", metadata(), {"invalid_argument", "event-reconciliation manifest is empty: PATH"}},
      {"a version 1 header in a version 2 manifest",
       metadata() + "\n" + tab_joined(kColumnsV1),
       {"invalid_argument", "invalid event-reconciliation manifest header at line 6"}},
      {"a trailing TAB",
       metadata() + header + ok.substr(0, ok.size() - 1) + "\t\n",
       {"invalid_argument", "event-reconciliation rule has the wrong field count at line 6"}},
      {"a priority one past 32 bits",
       metadata() + header + task_row("a", {{"priority", "2147483648"}}),
       {"invalid_argument", "priority out of range at line 6"}},
      {"digits then letters",
       metadata() + header + task_row("a", {{"priority", "12ab"}}),
       {"invalid_argument", "invalid priority at line 6"}},
      {"letters alone", metadata() + header + task_row("a", {{"priority", "high"}}), {"invalid_argument", "stoll"}},
      {"a priority past 64 bits",
       metadata() + header + task_row("a", {{"priority", "99999999999999999999"}}),
       {"out_of_range", "stoll"}},
      {"a context id with a tail",
       metadata() + header + task_row("a", {{"concrete_context_id", "0x1"}}),
       {"invalid_argument", "invalid concrete_context_id at line 6"}},
      {"a fraction above 1",
       metadata() + header + task_row("a", {{"min_contained_fraction", "1.5"}}),
       {"invalid_argument", "min_contained_fraction must be in [0,1] at line 6"}},
      {"a negative fraction",
       metadata() + header + task_row("a", {{"min_contained_fraction", "-0.1"}}),
       {"invalid_argument", "min_contained_fraction must be in [0,1] at line 6"}},
      {"a NaN fraction",
       metadata() + header + task_row("a", {{"min_contained_fraction", "nan"}}),
       {"invalid_argument", "min_contained_fraction must be in [0,1] at line 6"}},
      {"an infinite fraction",
       metadata() + header + task_row("a", {{"min_contained_fraction", "inf"}}),
       {"invalid_argument", "min_contained_fraction must be in [0,1] at line 6"}},
      {"a fraction with a letter",
       metadata() + header + task_row("a", {{"min_contained_fraction", "0.5x"}}),
       {"invalid_argument", "min_contained_fraction must be in [0,1] at line 6"}},
      {"no fraction",
       metadata() + header + task_row("a", {{"min_contained_fraction", "x"}}),
       {"invalid_argument", "stod"}},
      {"an empty policy_id",
       "# manifest_schema=" + std::string(kV2) +
           "\n# policy_id=\n# policy_version=1\n# unmatched_behavior=independent\n" + header,
       {"invalid_argument", "invalid event-reconciliation policy metadata"}},
      {"unmatched behaviour in other letter case",
       "# manifest_schema=" + std::string(kV2) +
           "\n# policy_id=p\n# policy_version=1\n# unmatched_behavior=Independent\n" + header,
       {"invalid_argument", "invalid event-reconciliation policy metadata"}},
      {"no policy_version",
       "# manifest_schema=" + std::string(kV2) + "\n# policy_id=p\n" + header,
       {"invalid_argument", "event-reconciliation manifest missing metadata: policy_version"}},
      {"a version 1 communication rule",
       metadata(kV1) + tab_joined(kColumnsV1) +
           task_row("a", {{"source_domain", "task+communication_op"}, {"task_type", ""}}, kColumnsV1),
       {"invalid_argument", "invalid task+communication_op reconciliation rule at line 6"}},
      {"trimmed numbers",
       metadata() + header + task_row("a", {{"priority", " 10 "}, {"min_contained_fraction", " 1 "}}),
       {}},
      {"fractions 0 and 1",
       metadata() + header + task_row("a", {{"min_contained_fraction", "0"}}) +
           task_row("b", {{"min_contained_fraction", "1"}}),
       {}},
  };
  // One directory serves every case; each iteration overwrites er.tsv, so only the current case's
  // text is loaded.
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = testing::write_file(dir.path() / "er.tsv", c.text);
    // The metadata-only message ends in PATH, so the expectation is passed through with_path
    // together with the written file's path before comparing.
    const LoadOutcome expected = testing::with_path(c.expected, path);
    const LoadOutcome got = load_outcome(path);
    EXPECT_EQ(got.error_type, expected.error_type) << c.what;
    EXPECT_EQ(got.message, expected.message) << c.what;
  }
}

std::string validation_error(const std::string& row) {
  testing::TempDir dir;
  const std::string path = testing::write_file(dir.path() / "er.tsv", metadata() + tab_joined(kColumnsV2) + row);
  return load_outcome(path).message;
}

// Provider scope is matched exactly: cuda, hygon and the capitalised Ascend are all rejected. A
// task rule needs a task type, distinct context ids, no op type and, if an identity is given, the
// spelled-out task identity. A communication rule needs no task type, a name prefix, and the
// same_input identity. Rule ids must be unique across both domains, and that error names the id
// instead of a line.
TEST(EventReconciliationManifest, RuleValidation) {
  struct Case {
    const char* what;
    std::string rows;
    std::string message;
  };
  const Case cases[] = {
      {"an empty rule id", task_row(""), "event-reconciliation rule has invalid required fields at line 6"},
      {"an empty scope", task_row("a", {{"provider_scope", ""}}),
       "event-reconciliation rule has invalid required fields at line 6"},
      {"scope cuda", task_row("a", {{"provider_scope", "cuda"}}),
       "unsupported event-reconciliation provider_scope at line 6"},
      {"scope hygon", task_row("a", {{"provider_scope", "hygon"}}),
       "unsupported event-reconciliation provider_scope at line 6"},
      {"scope with a capital", task_row("a", {{"provider_scope", "Ascend"}}),
       "unsupported event-reconciliation provider_scope at line 6"},
      {"an unknown domain", task_row("a", {{"source_domain", "communication"}}),
       "unsupported event-reconciliation source_domain at line 6"},
      {"equal context ids", task_row("a", {{"concrete_context_id", "4294967295"}}),
       "invalid task event-reconciliation rule at line 6"},
      {"a task rule without type", task_row("a", {{"task_type", ""}}),
       "invalid task event-reconciliation rule at line 6"},
      {"a task rule with an op type", task_row("a", {{"task_op_type", "X"}}),
       "invalid task event-reconciliation rule at line 6"},
      {"a task rule with another identity",
       task_row("a", {{"identity_policy", "same_input,device,unique_containment"}}),
       "invalid task event-reconciliation rule at line 6"},
      {"a communication rule with a task type", communication_row("a", {{"task_type", "KERNEL_AICORE"}}),
       "invalid task+communication_op reconciliation rule at line 6"},
      {"a communication rule without prefix", communication_row("a", {{"communication_op_name_prefix", ""}}),
       "invalid task+communication_op reconciliation rule at line 6"},
      {"a communication rule with the task identity",
       communication_row("a", {{"identity_policy", "same_source_ref,device,stream,raw_task_id,raw_connection_id"}}),
       "invalid task+communication_op reconciliation rule at line 6"},
      {"a duplicate id", task_row("a") + communication_row("a"), "duplicate event-reconciliation rule_id: a"},
      {"the task identity written out",
       task_row("a", {{"identity_policy", "same_source_ref,device,stream,raw_task_id,raw_connection_id"}}), ""},
      {"a valid communication rule", communication_row("a"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(validation_error(c.rows), c.message) << c.what;
}

// Line layout: schema on 1, three policy_id lines on 2–4, policy_version on 5, header on 6, rules
// on 7 and 8, unmatched_behavior on 9 after the rules, then rules on 10 and 11. "#manifest_schema"
// needs no blank after '#'. The key with blanks around '=' does not count as policy_id, the first
// plain policy_id wins, " 4 " is trimmed, and metadata placed after rules is still read.
TEST(EventReconciliationManifest, MetadataLookupAndRuleOrder) {
  testing::TempDir dir;
  const std::string text = "#manifest_schema=" + std::string(kV1) +
                           "\n# policy_id = spaced\n# policy_id=first\n# policy_id=second\n# policy_version= 4 \n" +
                           tab_joined(kColumnsV1) + task_row("ten", {}, kColumnsV1) +
                           task_row("five", {{"priority", "5"}}, kColumnsV1) + "# unmatched_behavior=independent\n" +
                           task_row("ten-later", {}, kColumnsV1) +
                           task_row("twenty", {{"priority", "20"}, {"task_type", "KERNEL_AIVEC"}}, kColumnsV1);
  const std::string path = testing::write_file(dir.path() / "er.tsv", text);
  const EventReconciliationPolicy policy = load_event_reconciliation_manifest(path);
  EXPECT_EQ(policy.manifest_schema, kV1);
  EXPECT_EQ(policy.policy_id, "first");
  EXPECT_EQ(policy.policy_version, "4");
  EXPECT_EQ(policy.source_manifest, path);
  // The digest covers the whole file text, comments and metadata included.
  EXPECT_EQ(policy.manifest_sha256, sha256_hex(text));
  std::vector<std::string> ids;
  for (const EventReconciliationRule& rule : policy.rules) ids.push_back(rule.rule_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"twenty", "ten", "ten-later", "five"}));
  const EventReconciliationRule& twenty = policy.rules[0];
  EXPECT_EQ(twenty.source_line, 11u);
  EXPECT_EQ(twenty.generic_context_id, 4294967295);
  EXPECT_DOUBLE_EQ(twenty.min_contained_fraction, 0.9);
  EXPECT_EQ(twenty.note, "n");
  EXPECT_EQ(twenty.task_op_type, "");
  EXPECT_EQ(twenty.rule_origin, path);
  EXPECT_EQ(twenty.rule_origin_sha256, policy.manifest_sha256);

  // read_manifest_metadata also accepts blanks before '#' and trims the value, and the first match
  // wins over "#policy_id=y".
  PolicySource source;
  source.lines = {"  # policy_id= x ", "#policy_id=y"};
  source.line_numbers = {1, 2};
  EXPECT_EQ(read_manifest_metadata(source, "policy_id"), "x");
}

TEST(EventReconciliationManifest, YamlPoliciesMustBeVersion2) {
  testing::TempDir dir;
  const std::string yaml_v2 = R"(schema: quillmoth-policy-v1
kind: event_reconciliation
metadata:
  manifest_schema: quillmoth.event-reconciliation-policy/v2
  policy_id: yaml-er
  policy_version: "1"
  unmatched_behavior: independent
rules:
  - priority: 3
    rule_id: comm
    provider_scope: any
    source_domain: task+communication_op
    generic_context_id: -1
    concrete_context_id: -1
    min_contained_fraction: 0.5
    task_op_type: HcomAllGather
    communication_op_name_prefix: hcom_allGather_
    identity_policy: same_input,device,unique_containment
)";
  const EventReconciliationPolicy policy =
      load_event_reconciliation_manifest(testing::write_file(dir.path() / "er.yaml", yaml_v2));
  ASSERT_EQ(policy.rules.size(), 1u);
  EXPECT_EQ(policy.rules[0].task_type, "");
  EXPECT_EQ(policy.rules[0].communication_op_name_prefix, "hcom_allGather_");
  EXPECT_EQ(policy.rules[0].source_line, 9u);

  std::string yaml_v1 = yaml_v2;
  // "policy/v2" is nine characters long and occurs only in manifest_schema, so only the schema
  // changes.
  yaml_v1.replace(yaml_v1.find("policy/v2"), 9, "policy/v1");
  EXPECT_EQ(load_outcome(testing::write_file(dir.path() / "v1.yaml", yaml_v1)).message,
            "YAML reconciliation requires policy/v2");
}

// Builds a rule directly, without manifest parsing. source_line shows which copy of a rule id
// survived an extension.
EventReconciliationRule memory_rule(std::string id, std::int32_t priority, std::string task_type, std::uint64_t line) {
  EventReconciliationRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = "ascend";
  rule.source_domain = "task";
  rule.task_type = std::move(task_type);
  rule.generic_context_id = -1;
  rule.concrete_context_id = 0;
  rule.source_line = line;
  return rule;
}

// Extension takes the overlay's schema and prefixes the overlay id. It joins versions with '+' and
// sources with ';', and hashes the two digests joined with ':'.
TEST(EventReconciliationPolicyModel, ExtensionReplacesRulesById) {
  const EventReconciliationPolicy base(
      kV1, "base", "1", "base.tsv", "aaa", "independent",
      {memory_rule("keep", 5, "A", 1), memory_rule("replace", 5, "B", 2), memory_rule("also-keep", 5, "C", 3)});
  const EventReconciliationPolicy overlay(kV2, "over", "2", "over.tsv", "bbb", "independent",
                                          {memory_rule("replace", 5, "B2", 40), memory_rule("new", 9, "D", 41)});
  const EventReconciliationPolicy extended = extend_event_reconciliation_policy(base, overlay);
  EXPECT_EQ(extended.manifest_schema, kV2);
  EXPECT_EQ(extended.policy_id, "base+overlay:over");
  EXPECT_EQ(extended.policy_version, "1+2");
  EXPECT_EQ(extended.source_manifest, "base.tsv;over.tsv");
  EXPECT_EQ(extended.manifest_sha256, sha256_hex("aaa:bbb"));
  EXPECT_EQ(extended.unmatched_behavior, "independent");
  std::vector<std::string> ids;
  for (const EventReconciliationRule& rule : extended.rules) ids.push_back(rule.rule_id + "@" + rule.task_type);
  // An overlay rule replaces the base rule with the same id instead of being added. Rules are
  // ordered by priority, so new (9) comes first. Among the priority-5 rules, the kept base rules
  // precede the replacing overlay rule.
  EXPECT_EQ(ids, (std::vector<std::string>{"new@D", "keep@A", "also-keep@C", "replace@B2"}));
  EXPECT_EQ(extended.rules.back().source_line, 40u);

  // Extending a policy with itself keeps the base schema and the three rules in their order, with
  // no duplicates. The id and digest still record the overlay step.
  const EventReconciliationPolicy itself = extend_event_reconciliation_policy(base, base);
  EXPECT_EQ(itself.manifest_schema, kV1);
  EXPECT_EQ(itself.policy_id, "base+overlay:base");
  EXPECT_EQ(itself.manifest_sha256, sha256_hex("aaa:aaa"));
  std::vector<std::string> same;
  for (const EventReconciliationRule& rule : itself.rules) same.push_back(rule.rule_id);
  EXPECT_EQ(same, (std::vector<std::string>{"keep", "replace", "also-keep"}));

  // The constructor itself rejects duplicate rule ids, so even an in-memory policy cannot carry
  // two rules with one id.
  EXPECT_THROW(EventReconciliationPolicy(kV2, "p", "1", "m", "d", "independent",
                                         {memory_rule("x", 1, "A", 1), memory_rule("x", 2, "B", 2)}),
               std::invalid_argument);
  // A default-constructed policy has no id but still treats unmatched events as independent.
  const EventReconciliationPolicy unloaded;
  EXPECT_TRUE(unloaded.policy_id.empty());
  EXPECT_EQ(unloaded.unmatched_behavior, "independent");
}

// A path in the environment variable overrides the search. An empty value is ignored, and the
// shipped YAML under the source data directory is loaded instead.
TEST(EventReconciliationManifest, DefaultManifestSearch) {
  testing::TempDir dir;
  const std::string named =
      testing::write_file(dir.path() / "named.tsv", metadata() + tab_joined(kColumnsV2) + task_row("only"));
  setenv("QUILLMOTH_EVENT_RECONCILIATION_RULES", named.c_str(), 1);
  EXPECT_EQ(load_default_event_reconciliation_manifest("").policy_id, "test-er");
  setenv("QUILLMOTH_EVENT_RECONCILIATION_RULES", "", 1);
  const EventReconciliationPolicy shipped = load_default_event_reconciliation_manifest("");
  EXPECT_EQ(shipped.policy_id, "quillmoth.default-event-reconciliation");
  EXPECT_EQ(shipped.manifest_schema, kV2);
  EXPECT_EQ(shipped.source_manifest,
            std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/default_event_reconciliation_rules.yaml");
  // Removing the variable keeps later tests in the same process on the shipped default.
  unsetenv("QUILLMOTH_EVENT_RECONCILIATION_RULES");
}

}  // namespace
}  // namespace quillmoth
