#pragma once

#include <string>
#include <vector>

#include "rules/classification_overrides.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_policy.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth {

// The rule policies the evidence roles are decided under: a run's rule set
// whose classification policy is loaded and carries every override. A plain
// value; each consumer takes its own copy. The head members are the rule
// set's switches, in its order.
struct EvidenceRoleConfig {
  std::vector<std::string> excluded_task_types;
  bool communication_anchors = false;      // communication tasks folded into anchors
  bool protected_replay_override = false;  // replay-covered tasks left out
  bool protected_replay_default = false;   // replay-covered events left out
  bool auxiliary_filter = false;           // tasks classified before they are anchored
  bool host_launch_order = false;          // --structural-order host-launch
  SignalPolicy policy;
  std::vector<ClassificationOverride> classification_overrides;  // empty once built
  StructuralSymbolManifest symbol_manifest;
  EventReconciliationPolicy reconciliation_policy;
};

}  // namespace quillmoth
