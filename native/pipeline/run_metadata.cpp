/*
 * Builds the sidecar's metadata as ordered key–value text entries. There are fixed entries from
 * the options, the profile's sizes and the two policies, then optional entries added only when the
 * options carry them. Two appenders extend an existing list with symbol normalisation and
 * runtime-device entries. Counts are written as decimal text.
 */
#include "pipeline/run_metadata.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "writers/runtime_device_metadata.hpp"

namespace quillmoth {

namespace {

// Base-10 text of a count, for example 42 becomes "42".
std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::vector<MetadataEntry> build_run_metadata(const AnalysisOptions& options, const NativeIr& profile,
                                              const EvidenceRoleConfig& config) {
  const EventReconciliationResult& reconciliation = profile.event_reconciliation;
  // count_if yields a signed difference type, so the result is cast to uint64 where it is written.
  const auto reconciled = std::count_if(
      reconciliation.decisions.begin(), reconciliation.decisions.end(),
      [](const EventReconciliationDecision& d) { return d.status == ReconciliationStatus::reconciled; });
  // Every status other than recognized_complete_pattern counts; for example, three regions with
  // one recognised give 2.
  std::uint64_t unrecognized_regions = 0;
  for (const ReplayCompositionRegionRow& region : profile.replay_composition_regions) {
    if (region.status != ReplayCompositionStatus::recognized_complete_pattern) ++unrecognized_regions;
  }
  // Option strings are copied as given, empty ones included; only source_embedded is turned into
  // "true" or "false".
  std::vector<MetadataEntry> entries = {
      {"quillmoth_schema_version", "augmented_db_v1"},
      {"native_compatibility_materializer", "basic_native_ir_v1"},
      {"match_rules_yaml", options.match_rules.yaml_text},
      {"match_rules_semantics", "unmatched_marker_order_v1"},
      {"suffix_marker_semantics", "expanded_suffix_v1"},
      {"pair_min_occurrences", "2"},
      {"source_kind", options.source_kind},
      {"input_format", options.input_format},
      {"source_path", options.source_path},
      {"input_evidence_contract", options.input_evidence_contract},
      {"input_scope", options.input_scope},
      {"input_evidence_state", options.input_evidence_state},
      {"input_missing_components", options.input_missing_components},
      {"artifact_kind", options.artifact_kind},
      {"source_embedded", options.source_embedded ? "true" : "false"},
      {"source_sha256", options.source_sha256},
      {"source_size_bytes", decimal(options.source_size_bytes)},
      {"trace_event_count", decimal(profile.trace_events.size())},
      {"runtime_call_count", decimal(profile.runtime_calls.size())},
      {"anchor_count", decimal(profile.anchors.size())},
      {"graph_template_count", decimal(profile.graph_templates.size())},
      {"replay_unit_count", decimal(profile.replay_units.size())},
      {"event_reconciliation_policy_id", reconciliation.policy.policy_id},
      {"event_reconciliation_policy_version", reconciliation.policy.policy_version},
      {"event_reconciliation_manifest_sha256", reconciliation.policy.manifest_sha256},
      {"event_reconciliation_rule_count", decimal(reconciliation.policy.rules.size())},
      {"event_reconciliation_decision_count", decimal(reconciliation.decisions.size())},
      {"event_reconciliation_member_count", decimal(reconciliation.members.size())},
      {"event_reconciliation_reconciled_count", decimal(static_cast<std::uint64_t>(reconciled))},
      {"replay_composition_region_count", decimal(profile.replay_composition_regions.size())},
      {"unrecognized_replay_composition_region_count", decimal(unrecognized_regions)},
      {"evidence_role_policy_id", config.policy.policy_id},
      {"evidence_role_policy_version", config.policy.policy_version},
      {"evidence_role_manifest_sha256", config.policy.manifest_sha256},
  };
  // Optional keys are left out entirely rather than written with empty values.
  if (!options.match_rules.partition_by.empty()) {
    entries.push_back({"candidate_partition_by", options.match_rules.partition_by});
  }
  // Both model-structure entries are keyed on unit_id being non-empty and are written together.
  if (!options.model_structure.unit_id.empty()) {
    entries.push_back({"model_structure_semantics", "marked_units_and_adjacent_compositions_v1"});
    entries.push_back({"model_structure_rule_id", options.model_structure.unit_id});
  }
  // The YAML text and its semantics tag are always appended as a pair.
  if (!options.analysis_rules_yaml.empty()) {
    entries.push_back({"analysis_rules_yaml", options.analysis_rules_yaml});
    entries.push_back({"analysis_rules_semantics", "quillmoth-analysis-rules-v1"});
  }
  return entries;
}

void append_symbol_normalization_metadata(std::vector<MetadataEntry>& entries, const SymbolNormalizationRows& rows) {
  // Only the first policy row is reported. With no rows, a default-constructed row supplies the
  // four policy values, so the six keys are always present. The decision count is the number of
  // anchor rows.
  const SymbolNormalizationPolicyRow policy = rows.policies.empty() ? SymbolNormalizationPolicyRow{} : rows.policies.front();
  entries.push_back({"symbol_normalization_policy_id", policy.policy_id});
  entries.push_back({"symbol_normalization_policy_version", policy.policy_version});
  entries.push_back({"symbol_normalization_source_manifest", policy.source_manifest});
  entries.push_back({"symbol_normalization_manifest_sha256", policy.manifest_sha256});
  entries.push_back({"symbol_normalization_rule_count", decimal(rows.rules.size())});
  entries.push_back({"symbol_normalization_decision_count", decimal(rows.anchors.size())});
}

void append_runtime_device_metadata(std::vector<MetadataEntry>& entries, const RuntimeDeviceRows& rows) {
  // Move iterators move the runtime-device strings onto the end of entries instead of copying
  // them.
  std::vector<MetadataEntry> runtime_entries = runtime_device_metadata_entries(rows);
  entries.insert(entries.end(), std::make_move_iterator(runtime_entries.begin()),
                 std::make_move_iterator(runtime_entries.end()));
}

}  // namespace quillmoth
