/*
 * Defines the vocabulary for mapping observed names to structural symbols. It covers which row
 * field a name came from and how its symbol was decided, each with a word table that pairs every
 * value with its written text. A decision record ties one observed SymbolId to its structural
 * SymbolId, its source, the deciding rule and the outcome. The policy struct describes a manifest
 * and holds its rule rows.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/enum_words.hpp"
#include "model/ids.hpp"

namespace quillmoth {

// Which field of which row supplied an observed name.
enum class ObservedSymbolSource : std::uint32_t {
  // Values are explicit and run from 0 to 11 with no gaps; the word table below lists them in the
  // same order.
  unknown = 0,
  trace_event_raw_name = 1,
  task_op_type = 2,
  task_op_name = 3,
  task_comm_name = 4,
  task_task_type = 5,
  task_compute_task_type = 6,
  communication_op_name = 7,
  communication_op_type = 8,
  communication_linked_task_name = 9,
  communication_linked_task_type = 10,
  analysis_replay_composition_slot = 11,
};

// Each row field is written as table.column; only unknown and the analysis slot use other forms.
inline constexpr EnumWord<ObservedSymbolSource> kObservedSymbolSourceWords[] = {
  {ObservedSymbolSource::unknown, "unknown"},
  {ObservedSymbolSource::trace_event_raw_name, "trace_event.raw_name"},
  {ObservedSymbolSource::task_op_type, "task.op_type"},
  {ObservedSymbolSource::task_op_name, "task.op_name"},
  {ObservedSymbolSource::task_comm_name, "task.comm_name"},
  {ObservedSymbolSource::task_task_type, "task.task_type"},
  {ObservedSymbolSource::task_compute_task_type, "task.compute_task_type"},
  {ObservedSymbolSource::communication_op_name, "communication.op_name"},
  {ObservedSymbolSource::communication_op_type, "communication.op_type"},
  {ObservedSymbolSource::communication_linked_task_name, "communication.linked_task_name"},
  {ObservedSymbolSource::communication_linked_task_type, "communication.linked_task_type"},
  {ObservedSymbolSource::analysis_replay_composition_slot, "analysis.replay_composition_slot"},
};

// How a structural symbol was decided for one observed name.
enum class SymbolNormalizationOutcome : std::uint32_t {
  // Values run from 0 to 4, in the same order as both word tables that follow.
  unsupported = 0,
  identity = 1,
  canonicalized = 2,
  conflict = 3,
  synthetic = 4,
};

// Each outcome has two words: its own name here, and its reason in the next table. For example,
// conflict is written "conflict" here and "equal_precedence_rule_conflict" as the reason.
inline constexpr EnumWord<SymbolNormalizationOutcome> kSymbolNormalizationOutcomeWords[] = {
  {SymbolNormalizationOutcome::unsupported, "unsupported"},
  {SymbolNormalizationOutcome::identity, "identity"},
  {SymbolNormalizationOutcome::canonicalized, "canonicalized"},
  {SymbolNormalizationOutcome::conflict, "conflict"},
  {SymbolNormalizationOutcome::synthetic, "synthetic"},
};

// Why each outcome was reached, as the outcome_reason column writes it.
inline constexpr EnumWord<SymbolNormalizationOutcome> kSymbolNormalizationOutcomeReasonWords[] = {
  {SymbolNormalizationOutcome::unsupported, "missing_observed_symbol"},
  {SymbolNormalizationOutcome::identity, "no_explicit_rule_identity_preserved"},
  {SymbolNormalizationOutcome::canonicalized, "explicit_rule_match"},
  {SymbolNormalizationOutcome::conflict, "equal_precedence_rule_conflict"},
  {SymbolNormalizationOutcome::synthetic, "analysis_generated_structural_symbol"},
};

// The structural symbol of one observed name.
struct SymbolNormalizationDecision {
  SymbolId structural_symbol;
  SymbolId observed_symbol;
  // With source unknown and outcome unsupported as defaults, a decision no one fills in reads as
  // unsupported from an unknown field.
  ObservedSymbolSource observed_symbol_source = ObservedSymbolSource::unknown;
  std::string rule_id;
  std::string candidate_rule_ids;  // matched rule ids joined with "|"
  SymbolNormalizationOutcome outcome = SymbolNormalizationOutcome::unsupported;
};

// One rule row of a policy. All fields are text except priority and source_line, which default to
// 0.
struct SymbolNormalizationPolicyRule {
  std::int32_t priority = 0;
  std::string rule_id;
  std::string provider_scope;
  std::string source_domain;
  std::string field;
  std::string match;
  std::string pattern;
  std::string structural_symbol;
  std::string required_fields;
  std::string note;
  std::string rule_origin;
  // The checksum of rule_origin, kept as text just as it is given.
  std::string rule_origin_sha256;
  std::uint64_t source_line = 0;
};

// The printable description of the structural-symbol manifest a profile was
// anchored under; default-constructed it is all empty.
struct SymbolNormalizationPolicy {
  // Every field is text; the policy keeps its identity and its manifest's checksum beside the rule
  // rows.
  std::string policy_id;
  std::string policy_version;
  std::string policy_kind;
  std::string source_manifest;
  std::string manifest_sha256;
  // Empty in a default policy.
  std::vector<SymbolNormalizationPolicyRule> rules;
};

}  // namespace quillmoth
