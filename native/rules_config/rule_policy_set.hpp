#pragma once

#include <string>
#include <vector>

#include "rules/classification_overrides.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_policy.hpp"
#include "rules/structural_symbol_manifest.hpp"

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

}  // namespace quillmoth
