#pragma once

#include <string>
#include <vector>

#include "rules/classification_overrides.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_policy.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules_config/analysis_rules_config.hpp"
#include "rules_config/rule_options.hpp"

namespace quillmoth {

// The rule set one input is analysed under: the three rule policies and the
// switches that steer how anchors are built. A plain value: every reader
// holds its own copy. A policy whose policy_id is empty was not assembled.
struct RulePolicySet {
  std::vector<std::string> excluded_task_types;  // exact task_type texts never anchored
  bool fold_communication_tasks = false;
  bool exclude_replay_covered_tasks = false;
  bool exclude_replay_covered_events = false;
  bool classify_tasks = false;
  bool pair_host_launches = false;
  SignalPolicy signal_policy;
  std::vector<ClassificationOverride> classification_overrides;  // waiting to be applied
  StructuralSymbolManifest symbol_manifest;
  EventReconciliationPolicy reconciliation_policy;
};

// Fills the set's three policies for one input; the switches and
// excluded_task_types stay as they are. With a loaded --rules-config model
// its policies are copied in. Otherwise each policy is read afresh from its
// option's file, else from the file its environment variable names, else
// from the first default file found (`program_path` helps find the
// installed ones); an extension file is laid over the base, and the
// classification overrides go last, all in one call. Loader faults
// propagate, classification first, then symbols, then reconciliation.
void assemble_rule_policy_set(const RuleOptions& options, const std::string& program_path, RulePolicySet& set);

// Copies each policy the model holds over the set's policy of that kind.
void apply_analysis_rules(const AnalysisRulesConfig& config, RulePolicySet& set);

}  // namespace quillmoth
