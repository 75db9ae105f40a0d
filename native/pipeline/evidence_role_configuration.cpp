/*
 * Converts between the run's RulePolicySet and the EvidenceRoleConfig that the evidence roles
 * read, and compares configured policy values with the built ones. Both conversions fill their
 * result by position, so each initialiser list must keep the member order of the type it builds.
 */
#include "pipeline/evidence_role_configuration.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "anchors/task_classification.hpp"

namespace quillmoth {

// complete_signal_policy runs before the fields are moved out, so the configuration carries the
// completed signal policy. Field names differ between the two types; for example,
// fold_communication_tasks fills the slot that rule_policy_set_of reads back as
// communication_anchors.
EvidenceRoleConfig build_evidence_role_config(RulePolicySet rules) {
  complete_signal_policy(rules);
  return {std::move(rules.excluded_task_types), rules.fold_communication_tasks, rules.exclude_replay_covered_tasks,
          rules.exclude_replay_covered_events,  rules.classify_tasks,           rules.pair_host_launches,
          std::move(rules.signal_policy),       std::move(rules.classification_overrides),
          std::move(rules.symbol_manifest),     std::move(rules.reconciliation_policy)};
}

// Mirrors build_evidence_role_config slot by slot. The configuration is taken by value, so a
// caller passing an lvalue keeps its own copy intact.
RulePolicySet rule_policy_set_of(EvidenceRoleConfig config) {
  return {std::move(config.excluded_task_types), config.communication_anchors, config.protected_replay_override,
          config.protected_replay_default,       config.auxiliary_filter,      config.host_launch_order,
          std::move(config.policy),              std::move(config.classification_overrides),
          std::move(config.symbol_manifest),     std::move(config.reconciliation_policy)};
}

// Examples: an expected "" with built "x" returns; an expected "a" with built "a" returns; an
// expected "a" with built "b" throws "<key> disagrees with evidence_role_config".
void check_evidence_role_config_value(std::string_view key, std::string_view expected, std::string_view built) {
  if (expected.empty() || expected == built) return;
  throw std::invalid_argument(std::string(key) + " disagrees with evidence_role_config");
}

}  // namespace quillmoth
