/*
 * Builds the rule set used when no rule options are given. It sets fixed anchor switches and turns
 * on host-launch pairing only when asked. It loads the default signal, structural-symbol and
 * event-reconciliation manifests relative to program_path.
 */
#include "tools/dump_rule_set.hpp"

#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth::tools {

RulePolicySet default_rule_set(const std::string& program_path, bool host_launch_order) {
  RulePolicySet rules;
  rules.fold_communication_tasks = true;
  rules.exclude_replay_covered_tasks = false;
  rules.exclude_replay_covered_events = true;
  rules.classify_tasks = true;
  rules.pair_host_launches = host_launch_order;
  rules.signal_policy = load_default_signal_ruleset(program_path);
  rules.symbol_manifest = load_default_structural_symbol_manifest(program_path);
  rules.reconciliation_policy = load_default_event_reconciliation_manifest(program_path);
  return rules;
}

}  // namespace quillmoth::tools
