#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anchors/task_classification.hpp"
#include "model/native_ir.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// One anchor before sorting: every AnchorRow field but its id, with the
// decision's rule texts already held by the table being built, and the
// anchored record's source row id (for a replay member, its id + 1) as the
// sort key that keeps equal-timed anchors in a fixed order.
struct AnchorCandidate {
  AnchorRow row;
  std::uint64_t source_row_id = 0;
};

// Whether a sorts before b: by device, start, end, stream, kind priority
// (collective, graph_template, exec, code 4, graph_h/l/t alike, code 0),
// symbol, source, source row id, trace event (an invalid event last).
bool compare_flat_anchors(const AnchorCandidate& a, const AnchorCandidate& b);

// Checks that every task and communication operation names a trace event of
// its own source, one each. Throws std::invalid_argument ("TaskRow
// trace_event_id is out of range", "multiple CommunicationOpRows reference
// one TraceEventRow", ...).
void validate_task_event_links(const NativeIr& profile);

// Symbol ids of the rule set's excluded task-type texts; a text that no
// symbol of the profile has excludes nothing.
std::vector<SymbolId> excluded_task_type_symbols(const NativeIr& profile, const RulePolicySet& rules);

// What one build did; only the counts and identities, for reports and tests.
struct FlatAnchorBuildSummary {
  std::string label = "raw_event_bootstrap";  // "anchor_compute_collective_only" when tasks are classified
  std::string signal_policy_id;
  std::string signal_policy_version;
  std::string signal_manifest_sha256;
  std::string reconciliation_policy_id;
  std::string reconciliation_policy_version;
  std::string reconciliation_manifest_sha256;
  std::uint64_t reconciliation_decisions = 0;
  std::uint64_t reconciliation_members_dropped = 0;  // events folded into another event of their decision
  std::uint64_t excluded_tasks = 0;                  // by any filter, auxiliary and transparent ones included
  std::uint64_t auxiliary_tasks = 0;
  std::uint64_t transparent_tasks = 0;
  std::uint64_t unknown_anchor_tasks = 0;
  std::uint64_t collective_anchors = 0;
  std::uint64_t other_anchors = 0;
  std::uint64_t tokens = 0;
  // The classification of every task that reached the classifier (none
  // when classify_tasks is off), for the later stages to reuse.
  TaskClassifications task_classifications;
};

// Builds the profile's anchors and tokens, once: one anchor per task the
// rule set keeps, per communication operation, per replay unit without a
// composition and per member launch of an exact replay unit, ordered by
// device and time, and one token per anchor. Also stores the structural-
// symbol policy description and the event-reconciliation result in the
// profile, the anchor span of every anchored replay unit and one protected
// interval per exact unit; with pair_host_launches the tokens follow host
// launch order. The rule set's missing policies are loaded from the defaults
// and its pending overrides applied, in place.
// Throws std::invalid_argument "build_flat_anchors expects empty AnchorTable
// and TokenTable" on a second call; the anchor and token tables are left as
// they were by any failure.
FlatAnchorBuildSummary build_flat_anchors(NativeIr& profile, RulePolicySet& rules);

}  // namespace quillmoth
