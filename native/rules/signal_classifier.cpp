/*
 * Classifies one device-task observation against a built SignalPolicy. classify_signal first
 * checks the observation's provider scope. It then folds the task type, blob and operator once
 * into the forms the rules compare. Next it walks the policy's already-sorted rules and stops at
 * the first that decides. Rules that match but lack a required field are collected as missing
 * capability and do not stop the walk. When no rule decides, the policy's fallback treatments are
 * used.
 */
#include "rules/signal_classifier.hpp"

#include <set>
#include <stdexcept>
#include <string_view>

#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

// The observation's value of a required-field name; nullptr for a name the
// observation does not have.
const std::string* observation_field(const SignalObservation& observation, std::string_view name) {
  // Only these five names resolve; the policy builder rejects any other required field. At the
  // lookup site a nullptr name is simply not counted as missing.
  if (name == "task_type") return &observation.task_type;
  if (name == "blob") return &observation.blob;
  if (name == "operator") return &observation.operator_;
  if (name == "source_domain") return &observation.source_domain;
  if (name == "provider_scope") return &observation.provider_scope;
  return nullptr;
}

// The observation's subjects in the forms the rules compare against, made
// once per observation rather than once per rule.
struct ObservationSubjects {
  std::string task_type;
  std::string blob;
  std::string operator_;
};

// The rule's needle in the form its field compares, written into a buffer
// that is reused across rules and calls, so matching allocates nothing once
// the buffer has grown.
const std::string& rule_needle(const SignalRule& rule) {
  // Each thread has its own buffer. The returned reference holds only until the next rule_needle
  // call on that thread.
  thread_local std::string needle;
  needle.clear();
  // Needles take the same form as their subject: a task_type pattern "aclnn-MatMul" becomes
  // "ACLNN_MATMUL", while blob and operator patterns are lower-cased.
  if (rule.field == SignalField::task_type) {
    append_signal_identifier(rule.pattern, needle);
  } else {
    append_ascii_lower(rule.pattern, needle);
  }
  return needle;
}

bool rule_matches(const SignalRule& rule, const ObservationSubjects& subjects) {
  const std::string& subject = rule.field == SignalField::task_type ? subjects.task_type
                               : rule.field == SignalField::blob    ? subjects.blob
                                                                    : subjects.operator_;
  // An observation without the rule's field never matches it, whatever the pattern.
  if (subject.empty()) return false;
  const std::string& needle = rule_needle(rule);
  if (rule.match == SignalMatchKind::exact) return subject == needle;
  return subject.find(needle) != std::string::npos;
}

}  // namespace

std::string signal_available_fields(const SignalObservation& observation) {
  std::set<std::string> present;
  // A task with blob, provider_scope, source_domain and task_type set gives
  // "blob,provider_scope,source_domain,task_type".
  for (const std::string_view name : {"blob", "operator", "provider_scope", "source_domain", "task_type"}) {
    if (!observation_field(observation, name)->empty()) present.emplace(name);
  }
  return join_text_set(present);
}

SignalClassification classify_signal(const SignalPolicy& policy, const SignalObservation& observation) {
  // Rejected before any matching, so an unknown scope never reaches the fallback.
  if (!is_signal_provider_scope(observation.provider_scope)) {
    throw std::invalid_argument("unsupported classification provider scope: " + observation.provider_scope);
  }
  const ObservationSubjects subjects{normalize_signal_identifier(observation.task_type), ascii_lower(observation.blob),
                                     ascii_lower(observation.operator_)};
  std::set<std::string> missing_fields;
  std::set<std::string> missing_capability_rules;

  SignalClassification result;
  result.policy_id = policy.policy_id;
  result.policy_version = policy.policy_version;
  result.manifest_sha256 = policy.manifest_sha256;
  result.available_fields = signal_available_fields(observation);

  const SignalRule* decided = nullptr;
  for (const SignalRule& rule : policy.rules) {
    // "any" on either side covers every scope: an "any" observation can be decided by a rule of
    // any scope.
    const bool in_scope = observation.provider_scope == "any" || rule.provider_scope == "any" ||
                          rule.provider_scope == observation.provider_scope;
    if (!in_scope || rule.source_domain != observation.source_domain) continue;
    if (!rule_matches(rule, subjects)) continue;
    bool lacks_field = false;
    // Required fields are looked at only after the pattern matched, so non-matching rules never
    // add missing fields.
    for (const std::string& name : split_comma_list(rule.required_fields)) {
      const std::string* value = observation_field(observation, name);
      if (value != nullptr && value->empty()) {
        missing_fields.insert(name);
        lacks_field = true;
      }
    }
    // The walk goes on to lower-priority rules. The missing fields stay recorded even if a later
    // rule decides.
    if (lacks_field) {
      missing_capability_rules.insert(rule.rule_id);
      continue;
    }
    // A deferring rule is passed over without being recorded as missing capability.
    if (observation.has_operator_fields &&
        rule.concrete_identity_behavior == ConcreteIdentityBehavior::defer_to_identity_rules) {
      continue;
    }
    decided = &rule;
    // Rules arrive in priority-descending order, so the first rule that decides wins.
    break;
  }

  const bool missing = !missing_fields.empty();
  result.missing_required_fields = join_text_set(missing_fields);
  result.missing_capability_rule_ids = join_text_set(missing_capability_rules);
  // The fallback fixes identity participation, apply behaviour and its own rule id. It takes the
  // scope from the observation, and priority and declaration_order stay 0.
  if (decided == nullptr) {
    result.role = policy.fallback_identity_role;
    result.structural_participation = StructuralParticipation::identity;
    result.cost_treatment = policy.fallback_cost_treatment;
    result.context_treatment = policy.fallback_context_treatment;
    result.provenance_treatment = policy.fallback_provenance_treatment;
    result.missing_evidence_behavior = policy.missing_evidence_behavior;
    result.concrete_identity_behavior = ConcreteIdentityBehavior::apply;
    result.rule_id = kFallbackSignalRuleId;
    result.provider_scope = observation.provider_scope;
    result.support_state = missing ? "missing_capability" : "supported_unknown_first";
    result.reason_code = missing ? "missing_capability_unknown_first" : "unmatched_observation_unknown_first";
    return result;
  }
  result.role = decided->role;
  result.structural_participation = decided->structural_participation;
  result.cost_treatment = decided->cost_treatment;
  result.context_treatment = decided->context_treatment;
  result.provenance_treatment = decided->provenance_treatment;
  result.missing_evidence_behavior = decided->missing_evidence_behavior;
  result.concrete_identity_behavior = decided->concrete_identity_behavior;
  result.matched_rule = true;
  result.rule_id = decided->rule_id;
  result.provider_scope = decided->provider_scope;
  result.required_fields = decided->required_fields;
  // For example, a higher rule that lacked task_type followed by a lower rule that decides gives
  // "supported_after_missing_capability".
  result.support_state = missing ? "supported_after_missing_capability" : "supported";
  result.reason_code = missing ? "matched_rule_after_missing_capability" : "matched_positive_rule";
  result.priority = decided->priority;
  result.declaration_order = decided->declaration_order;
  return result;
}

}  // namespace quillmoth
