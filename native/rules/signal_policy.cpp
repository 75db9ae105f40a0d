/*
 * Validates classification rule sets and gives the text forms of their enumerations.
 * build_signal_policy checks the metadata, then each rule in input order, then that each rule's
 * scope is declared by the policy, and only then sorts. Duplicate rules are found in two ways: by
 * rule id, and by a precedence key that compares patterns in the same folded form the classifier
 * matches with.
 */
#include "rules/signal_policy.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

// These are the same five names the classifier can look up on an observation.
bool is_required_field_name(std::string_view name) {
  return name == "blob" || name == "operator" || name == "task_type" || name == "source_domain" ||
         name == "provider_scope";
}

void validate_signal_rule(const SignalRule& rule, std::unordered_set<std::string>& rule_ids,
                          std::unordered_set<std::string>& precedence_keys) {
  const std::string line = std::to_string(rule.source_line);
  if (rule.rule_id.empty()) throw std::invalid_argument("empty signal rule id at line " + line);
  if (!rule_ids.insert(rule.rule_id).second) {
    throw std::invalid_argument("duplicate signal rule id at line " + line + ": " + rule.rule_id);
  }
  if (!is_signal_provider_scope(rule.provider_scope)) {
    throw std::invalid_argument("unsupported signal rule provider_scope at line " + line + ": " + rule.provider_scope);
  }
  if (rule.source_domain != "task") {
    throw std::invalid_argument("unsupported signal rule source_domain at line " + line + ": " + rule.source_domain);
  }
  if (rule.pattern.empty()) throw std::invalid_argument("empty signal rule pattern at line " + line);
  // The match field must be listed: field blob with required_fields "task_type" fails, while
  // "task_type, blob" passes because the pieces are trimmed.
  if (!comma_list_contains(rule.required_fields, signal_field_text(rule.field))) {
    throw std::invalid_argument("signal rule required_fields omits match field at line " + line);
  }
  for (const std::string& item : split_comma_list(rule.required_fields)) {
    if (!is_required_field_name(item)) {
      throw std::invalid_argument("unknown signal rule required field at line " + line + ": " + item);
    }
  }
  // Anchor rules must be identity rules, and auxiliary or transparent rules must be excluded.
  const bool anchor = rule.role == SignalRole::anchor;
  const bool identity = rule.structural_participation == StructuralParticipation::identity;
  if (anchor != identity)
    throw std::invalid_argument("signal role and structural_participation disagree at line " + line);
  if (rule.role == SignalRole::unknown_anchor) {
    throw std::invalid_argument("unknown_anchor is a fallback role, not a positive rule, at line " + line);
  }
  // This check comes last, so a rule that fails an earlier check never adds its key. Priority is
  // part of the key, so the same pattern at two priorities is allowed.
  if (!precedence_keys.insert(signal_rule_precedence_key(rule)).second) {
    throw std::invalid_argument("conflicting signal rules with equal precedence at line " + line);
  }
}

}  // namespace

std::string_view signal_role_text(SignalRole role) {
  switch (role) {
    case SignalRole::anchor:
      return "anchor";
    case SignalRole::auxiliary:
      return "auxiliary";
    case SignalRole::transparent:
      return "transparent";
    // This branch also covers values cast from outside the enumeration.
    default:
      return "unknown_anchor";
  }
}

std::string_view signal_field_text(SignalField field) {
  switch (field) {
    case SignalField::task_type:
      return "task_type";
    case SignalField::blob:
      return "blob";
    case SignalField::operator_:
      return "operator";
  }
  return "unknown";
}

std::string_view signal_match_kind_text(SignalMatchKind match) {
  switch (match) {
    case SignalMatchKind::exact:
      return "exact";
    case SignalMatchKind::contains:
      return "contains";
  }
  return "unknown";
}

std::string_view structural_participation_text(StructuralParticipation participation) {
  return participation == StructuralParticipation::identity ? "identity" : "excluded";
}

std::string_view cost_treatment_text(CostTreatment treatment) {
  return treatment == CostTreatment::retained_for_attribution ? "retained_for_attribution" : "retained_as_evidence";
}

// These enumerations have a single member, so their text is fixed.
std::string_view context_treatment_text(ContextTreatment) { return "retained"; }

std::string_view provenance_treatment_text(ProvenanceTreatment) { return "retained"; }

std::string_view missing_evidence_behavior_text(MissingEvidenceBehavior) { return "continue_or_fallback"; }

std::string_view concrete_identity_behavior_text(ConcreteIdentityBehavior behavior) {
  return behavior == ConcreteIdentityBehavior::defer_to_identity_rules ? "defer_to_identity_rules" : "apply";
}

bool is_signal_provider_scope(std::string_view scope) {
  return scope == "any" || scope == "ascend" || scope == "cuda" || scope == "hygon";
}

void append_signal_identifier(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  for (const char c : text) {
    // "aclnn-MatMul" maps to "ACLNN", then "_" for the "-", then "MATMUL".
    const char mapped = !is_ascii_alnum(c) ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Only runs written by this call are folded: appending "_a" to "X_" gives "X__A".
    if (mapped == '_' && out.size() > start && out.back() == '_') continue;
    out += mapped;
  }
}

std::string normalize_signal_identifier(std::string_view text) {
  std::string result;
  // The output is never longer than the input.
  result.reserve(text.size());
  append_signal_identifier(text, result);
  return result;
}

std::string signal_rule_precedence_key(const SignalRule& rule) {
  const std::string pattern =
      rule.field == SignalField::task_type ? normalize_signal_identifier(rule.pattern) : ascii_lower(rule.pattern);
  return rule.source_domain + "\n" + rule.provider_scope + "\n" +
         std::to_string(static_cast<std::uint32_t>(rule.field)) + "\n" +
         std::to_string(static_cast<std::uint32_t>(rule.match)) + "\n" + pattern + "\n" + std::to_string(rule.priority);
}

void validate_signal_policy_metadata(const SignalPolicyMetadata& metadata) {
  if (metadata.manifest_schema != kSignalPolicyManifestSchema) {
    throw std::invalid_argument("unsupported signal policy manifest_schema: " + metadata.manifest_schema);
  }
  if (metadata.policy_id.empty() || metadata.policy_version.empty()) {
    throw std::invalid_argument("signal policy requires policy_id and policy_version");
  }
  // "cuda,,ascend" gives cuda and ascend; "," gives nothing and throws.
  const std::vector<std::string> scopes = split_comma_list(metadata.provider_scopes);
  if (scopes.empty()) throw std::invalid_argument("signal policy requires provider_scopes");
  for (const std::string& scope : scopes) {
    if (!is_signal_provider_scope(scope)) {
      throw std::invalid_argument("unsupported signal policy provider scope: " + scope);
    }
  }
  if (metadata.fallback_identity_role != SignalRole::unknown_anchor) {
    throw std::invalid_argument("signal policy fallback_identity_role must be unknown_anchor");
  }
}

SignalPolicy build_signal_policy(SignalPolicyMetadata metadata, std::vector<SignalRule> rules) {
  SignalPolicy policy;
  // Only the metadata part of the policy is assigned.
  static_cast<SignalPolicyMetadata&>(policy) = std::move(metadata);
  policy.rules = std::move(rules);
  // Metadata is checked before any rule, so its errors are reported first.
  validate_signal_policy_metadata(policy);

  std::unordered_set<std::string> rule_ids;
  std::unordered_set<std::string> precedence_keys;
  rule_ids.reserve(policy.rules.size());
  precedence_keys.reserve(policy.rules.size());
  // The rules are checked in input order, before sorting, so the first failing rule as written is
  // the one reported.
  for (const SignalRule& rule : policy.rules) validate_signal_rule(rule, rule_ids, precedence_keys);

  // A policy declaring "any" accepts rules of every scope, and a rule of scope "any" is accepted
  // by every policy.
  const bool serves_any = comma_list_contains(policy.provider_scopes, "any");
  for (const SignalRule& rule : policy.rules) {
    if (rule.provider_scope == "any" || serves_any ||
        comma_list_contains(policy.provider_scopes, rule.provider_scope)) {
      continue;
    }
    throw std::invalid_argument("signal rule provider_scope is not declared by policy " + policy.policy_id + ": " +
                                rule.provider_scope);
  }

  // Priorities 100 (order 2), 100 (order 1) and 200 (order 3) sort as 200, then 100 at order 1,
  // then 100 at order 2.
  std::stable_sort(policy.rules.begin(), policy.rules.end(), [](const SignalRule& a, const SignalRule& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.declaration_order < b.declaration_order;
  });
  return policy;
}

}  // namespace quillmoth
