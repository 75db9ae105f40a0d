/*
 * Builds small SignalPolicy objects through build_signal_policy and checks which rule
 * classify_signal picks and how it reports what was missing. Rules are tried by descending
 * priority, with ties going to the earlier declaration. Only rules whose provider scope fits the
 * observation's scope take part. A matching rule whose required fields the observation lacks is
 * recorded instead of chosen. When nothing is chosen, the result is a fallback shaped by the
 * policy metadata.
 */
#include "rules/signal_classifier.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

// Compact form of one rule. classifier_policy_of fills in the remaining fields, and concrete
// defaults to apply.
struct RuleSpec {
  const char* id;
  std::int32_t priority;
  const char* scope;
  SignalField field;
  SignalMatchKind match;
  const char* pattern;
  SignalRole role;
  const char* required;
  ConcreteIdentityBehavior concrete = ConcreteIdentityBehavior::apply;
};

// Wraps the specs in fixed metadata. The fallback cost treatment is set so fallback results can be
// recognised by it. source_line counts from 1 and declaration_order from 0, so the fifth spec has
// order 4.
SignalPolicy classifier_policy_of(const std::vector<RuleSpec>& specs) {
  SignalPolicyMetadata metadata;
  metadata.manifest_schema = kSignalPolicyManifestSchema;
  metadata.policy_id = "p";
  metadata.policy_version = "1";
  metadata.provider_scopes = "any";
  metadata.manifest_sha256 = "digest";
  metadata.fallback_cost_treatment = CostTreatment::retained_as_evidence;
  std::vector<SignalRule> rules;
  for (const RuleSpec& spec : specs) {
    SignalRule rule;
    rule.rule_id = spec.id;
    rule.priority = spec.priority;
    rule.provider_scope = spec.scope;
    rule.source_domain = "task";
    rule.field = spec.field;
    rule.match = spec.match;
    rule.pattern = spec.pattern;
    rule.role = spec.role;
    rule.required_fields = spec.required;
    // Anchors take part in identity, and every other role is excluded.
    rule.structural_participation =
        spec.role == SignalRole::anchor ? StructuralParticipation::identity : StructuralParticipation::excluded;
    rule.concrete_identity_behavior = spec.concrete;
    rule.source_line = rules.size() + 1;
    rule.declaration_order = rules.size();
    rules.push_back(rule);
  }
  return build_signal_policy(std::move(metadata), std::move(rules));
}

const SignalField kType = SignalField::task_type;
const SignalField kBlob = SignalField::blob;
const SignalField kOperator = SignalField::operator_;
const SignalMatchKind kExact = SignalMatchKind::exact;
const SignalMatchKind kContains = SignalMatchKind::contains;
const SignalRole kAnchor = SignalRole::anchor;

// The rules come in contrasting pairs, each singling out one decision step. need.operator and
// needs.task_type can lack fields where blob.matmul cannot, and defer.aicore stands above
// aicore.anchor. cuda.op and ascend.op differ only in scope and case, and first.conv and
// second.con tie on priority. The policy is built once and shared.
const SignalPolicy& test_policy() {
  static const SignalPolicy policy = classifier_policy_of({
      {"need.operator", 100, "any", kBlob, kContains, "matmul", kAnchor, "blob,operator"},
      {"needs.task_type", 60, "any", kBlob, kContains, "GEMM", kAnchor, "task_type, blob"},
      {"blob.matmul", 50, "any", kBlob, kContains, "MatMul", kAnchor, "blob"},
      {"tt.exact", 40, "any", kType, kExact, "aclnn matmul", kAnchor, "task_type"},
      {"defer.aicore", 30, "any", kType, kExact, "AI_CORE", SignalRole::auxiliary, "task_type",
       ConcreteIdentityBehavior::defer_to_identity_rules},
      {"aicore.anchor", 20, "any", kType, kExact, "ai-core", kAnchor, "task_type"},
      {"cuda.op", 10, "cuda", kOperator, kExact, "CudaMatMul", kAnchor, "operator"},
      {"ascend.op", 10, "ascend", kOperator, kExact, "cudamatmul", SignalRole::transparent, "operator"},
      {"tt.outer", 5, "any", kType, kExact, "_MIX_", kAnchor, "task_type"},
      {"first.conv", 1, "any", kBlob, kContains, "conv", kAnchor, "blob"},
      {"second.con", 1, "any", kBlob, kContains, "con", kAnchor, "blob"},
      {"blob.exact", 0, "any", kBlob, kExact, "relu", kAnchor, "blob"},
  });
  return policy;
}

// The source domain is always task. An empty string counts as an absent field, as the
// available_fields checks below show. The scope defaults to ascend.
SignalObservation observe(const char* task_type, const char* blob, const char* op, bool operator_fields,
                          const char* scope = "ascend") {
  return {"task", task_type, blob, op, operator_fields, scope};
}

TEST(SignalClassifier, DecisionOrder) {
  struct Case {
    const char* name;
    SignalObservation observation;
    const char* rule_id;
    const char* support_state;
    const char* missing_fields;
    const char* missing_rules;
  };
  // Exact task types and operators ignore case in an identifier form: ACLNN-MATMUL meets "aclnn
  // matmul" and AI_CORE meets "ai-core", yet "_MIX_" never meets MIX. defer.aicore gives way to
  // aicore.anchor when operator fields are present and decides when they are not. A lacking rule
  // is recorded only where its pattern would match, so need.operator is not listed for "gemm".
  const Case cases[] = {
      {"all fields present", observe("", "matmul", "MatMul", true), "need.operator", "supported", "", ""},
      {"lower rule after a rule without its operator", observe("", "x matmul y", "", true), "blob.matmul",
       "supported_after_missing_capability", "operator", "need.operator"},
      {"every lacking rule recorded, sorted", observe("", "gemm matmul", "", true), "blob.matmul",
       "supported_after_missing_capability", "operator,task_type", "need.operator,needs.task_type"},
      {"task type in identifier form", observe("ACLNN-MATMUL", "z", "", false), "tt.exact", "supported", "", ""},
      {"deferring rule stands back for operator names", observe("AI_CORE", "z", "Foo", true), "aicore.anchor",
       "supported", "", ""},
      {"deferring rule decides without them", observe("AI_CORE", "z", "AI_CORE", false), "defer.aicore", "supported",
       "", ""},
      {"cuda scope sees cuda rules", observe("", "z", "CudaMatMul", true, "cuda"), "cuda.op", "supported", "", ""},
      {"ascend scope sees ascend rules", observe("", "z", "CudaMatMul", true, "ascend"), "ascend.op", "supported", "",
       ""},
      {"any scope sees every rule, first declared wins", observe("", "z", "CUDAMATMUL", true, "any"), "cuda.op",
       "supported", "", ""},
      {"hygon scope sees neither", observe("", "z", "CudaMatMul", true, "hygon"), kFallbackSignalRuleId,
       "supported_unknown_first", "", ""},
      {"outer underscore never matches", observe("MIX", "z", "", false), kFallbackSignalRuleId,
       "supported_unknown_first", "", ""},
      {"equal priority: declared first", observe("", "conv2d", "", false), "first.conv", "supported", "", ""},
      {"exact blob needs the whole blob", observe("", "relu", "x", false), "blob.exact", "supported", "", ""},
      {"exact blob with more text", observe("", "relu x", "x", false), kFallbackSignalRuleId, "supported_unknown_first",
       "", ""},
      {"empty operator is no match and no missing capability", observe("", "z", "", false, "cuda"),
       kFallbackSignalRuleId, "supported_unknown_first", "", ""},
      {"only lacking rules: fallback", observe("", "gemm", "g", false), kFallbackSignalRuleId, "missing_capability",
       "task_type", "needs.task_type"},
  };
  for (const Case& c : cases) {
    const SignalClassification result = classify_signal(test_policy(), c.observation);
    EXPECT_EQ(result.rule_id, c.rule_id) << c.name;
    EXPECT_EQ(result.support_state, c.support_state) << c.name;
    EXPECT_EQ(result.missing_required_fields, c.missing_fields) << c.name;
    EXPECT_EQ(result.missing_capability_rule_ids, c.missing_rules) << c.name;
  }
}

TEST(SignalClassifier, MatchedAndFallbackClassifications) {
  // A deferring match still reports its own role, participation and behaviour. available_fields
  // lists, sorted, each non-empty observation field plus provider_scope and source_domain.
  const SignalClassification deferred = classify_signal(test_policy(), observe("AI_CORE", "z", "AI_CORE", false));
  EXPECT_TRUE(deferred.matched_rule);
  EXPECT_EQ(deferred.role, SignalRole::auxiliary);
  EXPECT_EQ(deferred.structural_participation, StructuralParticipation::excluded);
  EXPECT_EQ(deferred.concrete_identity_behavior, ConcreteIdentityBehavior::defer_to_identity_rules);
  EXPECT_EQ(deferred.reason_code, "matched_positive_rule");
  EXPECT_EQ(deferred.provider_scope, "any");
  EXPECT_EQ(deferred.required_fields, "task_type");
  EXPECT_EQ(deferred.available_fields, "blob,operator,provider_scope,source_domain,task_type");
  EXPECT_EQ(deferred.priority, 30);
  EXPECT_EQ(deferred.declaration_order, 4u);
  EXPECT_EQ(deferred.policy_id, "p");
  EXPECT_EQ(deferred.manifest_sha256, "digest");

  // The empty task type and operator drop out of available_fields.
  const SignalClassification after = classify_signal(test_policy(), observe("", "x matmul", "", true));
  EXPECT_EQ(after.reason_code, "matched_rule_after_missing_capability");
  EXPECT_EQ(after.available_fields, "blob,provider_scope,source_domain");

  // A fallback uses unknown_anchor, identity participation and the metadata's fallback cost
  // treatment. It reports the observation's scope, and needs.task_type, scoped any, still counts
  // as lacking under hygon.
  const SignalClassification fallback = classify_signal(test_policy(), observe("", "gemm", "g", false, "hygon"));
  EXPECT_FALSE(fallback.matched_rule);
  EXPECT_EQ(fallback.role, SignalRole::unknown_anchor);
  EXPECT_EQ(fallback.structural_participation, StructuralParticipation::identity);
  EXPECT_EQ(fallback.cost_treatment, CostTreatment::retained_as_evidence);
  EXPECT_EQ(fallback.reason_code, "missing_capability_unknown_first");
  EXPECT_EQ(fallback.provider_scope, "hygon");
  EXPECT_EQ(fallback.required_fields, "");
  EXPECT_EQ(fallback.priority, 0);
  EXPECT_EQ(fallback.declaration_order, 0u);

  // With no lacking rule, the reason is the unmatched one rather than missing_capability.
  const SignalClassification unmatched = classify_signal(classifier_policy_of({}), observe("", "", "", false));
  EXPECT_EQ(unmatched.reason_code, "unmatched_observation_unknown_first");
  EXPECT_EQ(unmatched.rule_id, "fallback.unknown_observation");
}

// Scope names are case-sensitive. "CUDA" is refused even by an empty policy, so the check does not
// depend on any rule.
TEST(SignalClassifier, ObservationScopeMustBeKnown) {
  for (const SignalPolicy& policy : {test_policy(), classifier_policy_of({})}) {
    try {
      classify_signal(policy, observe("", "matmul", "MatMul", true, "CUDA"));
      ADD_FAILURE() << "scope CUDA accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "unsupported classification provider scope: CUDA");
    }
  }
}

}  // namespace
}  // namespace quillmoth
