#pragma once

#include <string>
#include <vector>

#include "rules/classification_overrides.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_policy.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth {

// What the evidence-role stage is told by the run: the analysis switches
// (copied from the run's rule set, in its order), the signal policy its task
// events are classified under and the overrides still to be laid over that
// policy, plus the run's other policies, which the roles do not read. A plain
// value, copied for each use.
struct EvidenceRoleConfig {
  std::vector<std::string> excluded_task_types;  // exact task_type texts the analysis excludes
  bool communication_anchors = false;            // communication tasks are represented by their operations' anchors
  bool protected_replay_override = false;        // replay members become protected composites
  bool protected_replay_default = false;         // the same, as the run's default
  bool auxiliary_filter = false;                 // the classification decides task events
  bool host_launch_order = false;                // --structural-order host-launch; not read by the roles
  SignalPolicy policy;
  std::vector<ClassificationOverride> classification_overrides;  // empty once built
  StructuralSymbolManifest symbol_manifest;
  EventReconciliationPolicy reconciliation_policy;
};

}  // namespace quillmoth
