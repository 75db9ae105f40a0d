/*
 * Tests building a signal policy from metadata and rule records. build_signal_policy either
 * returns a sorted policy or throws std::invalid_argument naming the first problem it finds. The
 * table-driven cases start from one known-good metadata record or rule, apply a single change
 * through a lambda and compare the thrown text, where an empty string means success. Further tests
 * pin the precedence key and identifier normalisation that conflict detection uses, the
 * priority-then-declaration sort, and the fallback words the text functions give for values
 * outside their enumerations.
 */
#include "rules/signal_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

// Metadata that build_signal_policy accepts unchanged; each case edits one field of a fresh copy,
// so a message traces back to that one change.
SignalPolicyMetadata valid_metadata() {
  SignalPolicyMetadata metadata;
  metadata.manifest_schema = kSignalPolicyManifestSchema;
  metadata.policy_id = "p";
  metadata.policy_version = "1";
  metadata.provider_scopes = "any";
  return metadata;
}

// A rule that passes every check on its own, relying on SignalRule's defaults for field, match,
// role and structural_participation. The id is part of the pattern, so two such rules never share
// a precedence key. source_line doubles as declaration_order, and error messages cite it.
SignalRule anchor_rule(const std::string& id, std::uint64_t line) {
  SignalRule rule;
  rule.rule_id = id;
  rule.priority = 10;
  rule.provider_scope = "any";
  rule.source_domain = "task";
  rule.pattern = "MatMul-" + id;
  rule.required_fields = "task_type";
  rule.source_line = line;
  rule.declaration_order = line;
  return rule;
}

// Turns the outcome into comparable text: the std::invalid_argument message, or an empty string
// when the build succeeds. Any other exception type escapes and fails the test.
std::string build_error(SignalPolicyMetadata metadata, std::vector<SignalRule> rules) {
  try {
    build_signal_policy(std::move(metadata), std::move(rules));
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(SignalPolicy, MetadataChecks) {
  struct Case {
    const char* name;
    std::function<void(SignalPolicyMetadata&)> change;
    std::string message;
  };
  // Scopes are trimmed and empty list items are dropped, so " any , " counts as one scope while
  // "," or " " leave none. Scope names are case-sensitive, and the message names the first bad
  // entry: "Any", after the accepted "ascend".
  const Case cases[] = {
      {"valid", [](SignalPolicyMetadata&) {}, ""},
      {"padded single scope", [](SignalPolicyMetadata& m) { m.provider_scopes = " any , "; }, ""},
      {"schema", [](SignalPolicyMetadata& m) { m.manifest_schema = "v2"; },
       "unsupported signal policy manifest_schema: v2"},
      {"no version", [](SignalPolicyMetadata& m) { m.policy_version.clear(); },
       "signal policy requires policy_id and policy_version"},
      {"only commas", [](SignalPolicyMetadata& m) { m.provider_scopes = ","; },
       "signal policy requires provider_scopes"},
      {"only a blank", [](SignalPolicyMetadata& m) { m.provider_scopes = " "; },
       "signal policy requires provider_scopes"},
      {"scope in capitals", [](SignalPolicyMetadata& m) { m.provider_scopes = "ascend,Any"; },
       "unsupported signal policy provider scope: Any"},
      {"anchor fallback", [](SignalPolicyMetadata& m) { m.fallback_identity_role = SignalRole::anchor; },
       "signal policy fallback_identity_role must be unknown_anchor"},
  };
  for (const Case& c : cases) {
    SignalPolicyMetadata metadata = valid_metadata();
    c.change(metadata);
    // The rule list is empty, so only the metadata checks can fail.
    EXPECT_EQ(build_error(metadata, {}), c.message) << c.name;
  }
}

// The second rule (line 9) is changed; the first (line 4) is valid.
TEST(SignalPolicy, RuleChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(SignalRule&)> change;
    std::string message;
  };
  // Rule r1 (source_line 4) stays valid, so every message cites r2's source_line 9. Ids compare
  // case-sensitively, so "R1" is no duplicate. A field value outside the enumeration is reported
  // as a required_fields omission. For the conflict cases, "matmul r1" and r1's "MatMul-r1" both
  // normalise to MATMUL_R1 under an exact task_type match, which gives equal precedence keys.
  const Case cases[] = {
      {"valid", [](SignalRule&) {}, ""},
      {"ids differ by case", [](SignalRule& r) { r.rule_id = "R1"; }, ""},
      {"empty id", [](SignalRule& r) { r.rule_id.clear(); }, "empty signal rule id at line 9"},
      {"duplicate id", [](SignalRule& r) { r.rule_id = "r1"; }, "duplicate signal rule id at line 9: r1"},
      {"scope", [](SignalRule& r) { r.provider_scope = "CUDA"; },
       "unsupported signal rule provider_scope at line 9: CUDA"},
      {"domain", [](SignalRule& r) { r.source_domain = "event"; },
       "unsupported signal rule source_domain at line 9: event"},
      {"empty pattern", [](SignalRule& r) { r.pattern.clear(); }, "empty signal rule pattern at line 9"},
      {"required fields padded", [](SignalRule& r) { r.required_fields = "blob , task_type"; }, ""},
      {"required fields omit the match field", [](SignalRule& r) { r.required_fields = "blob"; },
       "signal rule required_fields omits match field at line 9"},
      {"unknown required field", [](SignalRule& r) { r.required_fields = "task_type,op_name"; },
       "unknown signal rule required field at line 9: op_name"},
      {"field outside the enumeration", [](SignalRule& r) { r.field = static_cast<SignalField>(7); },
       "signal rule required_fields omits match field at line 9"},
      {"anchor excluded", [](SignalRule& r) { r.structural_participation = StructuralParticipation::excluded; },
       "signal role and structural_participation disagree at line 9"},
      {"transparent identity", [](SignalRule& r) { r.role = SignalRole::transparent; },
       "signal role and structural_participation disagree at line 9"},
      {"unknown_anchor identity", [](SignalRule& r) { r.role = SignalRole::unknown_anchor; },
       "signal role and structural_participation disagree at line 9"},
      {"unknown_anchor excluded",
       [](SignalRule& r) {
         // unknown_anchor is refused as a rule role even when paired with excluded participation.
         r.role = SignalRole::unknown_anchor;
         r.structural_participation = StructuralParticipation::excluded;
       },
       "unknown_anchor is a fallback role, not a positive rule, at line 9"},
      {"same normalised task type", [](SignalRule& r) { r.pattern = "matmul r1"; },
       "conflicting signal rules with equal precedence at line 9"},
      {"same pattern, other priority",
       [](SignalRule& r) {
         // Priority 9 changes the last part of the precedence key, so the shared normalised
         // pattern no longer conflicts with r1.
         r.pattern = "matmul r1";
         r.priority = 9;
       },
       ""},
      {"same pattern, other match",
       [](SignalRule& r) {
         r.pattern = "matmul r1";
         r.match = SignalMatchKind::contains;
       },
       ""},
  };
  // A fresh r2 for each case keeps one case's change out of the next.
  for (const Case& c : cases) {
    SignalRule second = anchor_rule("r2", 9);
    c.change(second);
    EXPECT_EQ(build_error(valid_metadata(), {anchor_rule("r1", 4), second}), c.message) << c.name;
  }
}

// A rule's scope must be listed in provider_scopes unless either side is "any". This check runs
// only after every rule has passed its own checks.
TEST(SignalPolicy, DeclaredScopesAreCheckedAfterTheRules) {
  struct Case {
    const char* scopes;
    const char* rule_scope;
    std::string message;
  };
  const Case cases[] = {
      {"ascend", "cuda", "signal rule provider_scope is not declared by policy p: cuda"},
      {"ascend, any", "cuda", ""},
      {"ascend", "any", ""},
      {"ascend,cuda", "cuda", ""},
  };
  for (const Case& c : cases) {
    SignalPolicyMetadata metadata = valid_metadata();
    metadata.provider_scopes = c.scopes;
    SignalRule rule = anchor_rule("r1", 3);
    rule.provider_scope = c.rule_scope;
    EXPECT_EQ(build_error(metadata, {rule}), c.message) << c.scopes << " / " << c.rule_scope;
  }
  // A bad rule later in the list is reported before an undeclared scope.
  SignalPolicyMetadata metadata = valid_metadata();
  metadata.provider_scopes = "ascend";
  SignalRule undeclared = anchor_rule("r1", 3);
  undeclared.provider_scope = "cuda";
  SignalRule empty = anchor_rule("", 5);
  EXPECT_EQ(build_error(metadata, {undeclared, empty}), "empty signal rule id at line 5");
}

// Higher priority sorts first, and ties keep declaration order: b (10, order 1), then c (10, order
// 2), then a (5). An empty rule list builds an empty policy.
TEST(SignalPolicy, RulesSortByPriorityThenDeclaration) {
  std::vector<SignalRule> rules = {anchor_rule("a", 0), anchor_rule("b", 1), anchor_rule("c", 2)};
  rules[0].priority = 5;
  rules[1].priority = 10;
  rules[2].priority = 10;
  const SignalPolicy policy = build_signal_policy(valid_metadata(), rules);
  ASSERT_EQ(policy.rules.size(), 3u);
  EXPECT_EQ(policy.rules[0].rule_id, "b");
  EXPECT_EQ(policy.rules[1].rule_id, "c");
  EXPECT_EQ(policy.rules[2].rule_id, "a");
  EXPECT_EQ(policy.policy_id, "p");
  EXPECT_TRUE(build_signal_policy(valid_metadata(), {}).rules.empty());
}

// The key joins source_domain, provider_scope, field and match as numbers, the pattern and the
// priority, separated by newlines. For an exact task_type match the pattern is normalised, so
// "aclnn-matmul" and "ACLNN MatMul" both give ACLNN_MATMUL. For a contains match on blob it is
// only lowercased, and the space survives.
TEST(SignalPolicy, PrecedenceKeyAndIdentifierForm) {
  SignalRule rule = anchor_rule("r", 1);
  rule.pattern = "aclnn-matmul";
  rule.priority = 100;
  EXPECT_EQ(signal_rule_precedence_key(rule), "task\nany\n0\n0\nACLNN_MATMUL\n100");
  rule.pattern = "ACLNN MatMul";
  rule.priority = -3;
  EXPECT_EQ(signal_rule_precedence_key(rule), "task\nany\n0\n0\nACLNN_MATMUL\n-3");
  rule.field = SignalField::blob;
  rule.match = SignalMatchKind::contains;
  EXPECT_EQ(signal_rule_precedence_key(rule), "task\nany\n1\n1\naclnn matmul\n-3");

  // Letters are uppercased, digits are kept, and each run of other characters, including non-ASCII
  // bytes, collapses to one underscore.
  EXPECT_EQ(normalize_signal_identifier("__init__"), "_INIT_");
  EXPECT_EQ(normalize_signal_identifier("a  b--c\xC3\xA9"), "A_B_C_");
  EXPECT_EQ(normalize_signal_identifier("Mul9"), "MUL9");
}

// Out-of-range values get a fixed word per enumeration instead of failing; an unlisted SignalRole,
// for example, reads as "unknown_anchor".
TEST(SignalPolicy, EnumerationTextsAndFallbackWords) {
  EXPECT_EQ(signal_role_text(SignalRole::transparent), "transparent");
  EXPECT_EQ(signal_role_text(static_cast<SignalRole>(9)), "unknown_anchor");
  EXPECT_EQ(signal_field_text(SignalField::operator_), "operator");
  EXPECT_EQ(signal_field_text(static_cast<SignalField>(3)), "unknown");
  EXPECT_EQ(signal_match_kind_text(static_cast<SignalMatchKind>(2)), "unknown");
  EXPECT_EQ(structural_participation_text(static_cast<StructuralParticipation>(5)), "excluded");
  EXPECT_EQ(cost_treatment_text(static_cast<CostTreatment>(5)), "retained_as_evidence");
  EXPECT_EQ(context_treatment_text(static_cast<ContextTreatment>(5)), "retained");
  EXPECT_EQ(concrete_identity_behavior_text(static_cast<ConcreteIdentityBehavior>(2)), "apply");
  EXPECT_EQ(concrete_identity_behavior_text(ConcreteIdentityBehavior::defer_to_identity_rules),
            "defer_to_identity_rules");
}

}  // namespace
}  // namespace quillmoth
