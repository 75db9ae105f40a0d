#include "rules/event_reconciliation_policy.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "model/sha256.hpp"

namespace quillmoth {

namespace {

bool is_supported_schema(std::string_view schema) {
  return schema == kEventReconciliationSchemaV1 || schema == kEventReconciliationSchemaV2;
}

bool is_valid_task_rule(const EventReconciliationRule& rule) {
  return !rule.task_type.empty() && rule.generic_context_id != rule.concrete_context_id &&
         rule.task_op_type.empty() && rule.communication_op_name_prefix.empty() &&
         (rule.identity_policy.empty() || rule.identity_policy == kReconciliationTaskIdentity);
}

bool is_valid_communication_rule(const EventReconciliationRule& rule) {
  return rule.task_type.empty() && !rule.task_op_type.empty() && !rule.communication_op_name_prefix.empty() &&
         rule.identity_policy == kReconciliationCommunicationIdentity;
}

}  // namespace

void validate_event_reconciliation_rules(const std::vector<EventReconciliationRule>& rules) {
  std::unordered_set<std::string> rule_ids;
  rule_ids.reserve(rules.size());
  for (const EventReconciliationRule& rule : rules) {
    const std::string line = std::to_string(rule.source_line);
    if (rule.rule_id.empty() || rule.provider_scope.empty()) {
      throw std::invalid_argument("event-reconciliation rule has invalid required fields at line " + line);
    }
    if (rule.provider_scope != "ascend" && rule.provider_scope != "any") {
      throw std::invalid_argument("unsupported event-reconciliation provider_scope at line " + line);
    }
    if (rule.source_domain == kReconciliationTaskDomain) {
      if (!is_valid_task_rule(rule)) {
        throw std::invalid_argument("invalid task event-reconciliation rule at line " + line);
      }
    } else if (rule.source_domain == kReconciliationCommunicationDomain) {
      if (!is_valid_communication_rule(rule)) {
        throw std::invalid_argument("invalid task+communication_op reconciliation rule at line " + line);
      }
    } else {
      throw std::invalid_argument("unsupported event-reconciliation source_domain at line " + line);
    }
    if (!rule_ids.insert(rule.rule_id).second) {
      throw std::invalid_argument("duplicate event-reconciliation rule_id: " + rule.rule_id);
    }
  }
}

EventReconciliationPolicy::EventReconciliationPolicy(std::string manifest_schema_in, std::string policy_id_in,
                                                     std::string policy_version_in, std::string source_manifest_in,
                                                     std::string manifest_sha256_in,
                                                     std::string unmatched_behavior_in,
                                                     std::vector<EventReconciliationRule> rules_in)
    : manifest_schema(std::move(manifest_schema_in)),
      policy_id(std::move(policy_id_in)),
      policy_version(std::move(policy_version_in)),
      source_manifest(std::move(source_manifest_in)),
      manifest_sha256(std::move(manifest_sha256_in)),
      unmatched_behavior(std::move(unmatched_behavior_in)),
      rules(std::move(rules_in)) {
  if (!is_supported_schema(manifest_schema) || policy_id.empty() || policy_version.empty() ||
      unmatched_behavior != kUnmatchedIndependent) {
    throw std::invalid_argument("invalid event-reconciliation policy metadata");
  }
  validate_event_reconciliation_rules(rules);
  std::stable_sort(rules.begin(), rules.end(), [](const EventReconciliationRule& a, const EventReconciliationRule& b) {
    return a.priority > b.priority;
  });
}

EventReconciliationPolicy extend_event_reconciliation_policy(const EventReconciliationPolicy& base,
                                                             const EventReconciliationPolicy& overlay) {
  std::vector<EventReconciliationRule> rules = base.rules;
  rules.reserve(base.rules.size() + overlay.rules.size());
  for (const EventReconciliationRule& rule : overlay.rules) {
    std::erase_if(rules, [&rule](const EventReconciliationRule& kept) { return kept.rule_id == rule.rule_id; });
    rules.push_back(rule);
  }
  const bool v2 = base.manifest_schema == kEventReconciliationSchemaV2 ||
                  overlay.manifest_schema == kEventReconciliationSchemaV2;
  return EventReconciliationPolicy(std::string(v2 ? kEventReconciliationSchemaV2 : kEventReconciliationSchemaV1),
                                   base.policy_id + "+overlay:" + overlay.policy_id,
                                   base.policy_version + "+" + overlay.policy_version,
                                   base.source_manifest + ";" + overlay.source_manifest,
                                   sha256_hex(base.manifest_sha256 + ":" + overlay.manifest_sha256),
                                   base.unmatched_behavior, std::move(rules));
}

}  // namespace quillmoth
