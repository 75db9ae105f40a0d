#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/ids.hpp"

namespace quillmoth {

// Which field of which row supplied an observed name.
enum class ObservedSymbolSource : std::uint32_t {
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

// How a structural symbol was decided for one observed name.
enum class SymbolNormalizationOutcome : std::uint32_t {
  unsupported = 0,
  identity = 1,
  canonicalized = 2,
  conflict = 3,
  synthetic = 4,
};

// The structural symbol of one observed name.
struct SymbolNormalizationDecision {
  SymbolId structural_symbol;
  SymbolId observed_symbol;
  ObservedSymbolSource observed_symbol_source = ObservedSymbolSource::unknown;
  std::string rule_id;
  std::string candidate_rule_ids;  // matched rule ids joined with "|"
  SymbolNormalizationOutcome outcome = SymbolNormalizationOutcome::unsupported;
};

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
  std::string rule_origin_sha256;
  std::uint64_t source_line = 0;
};

// The printable description of the structural-symbol manifest a profile was
// anchored under; default-constructed it is all empty.
struct SymbolNormalizationPolicy {
  std::string policy_id;
  std::string policy_version;
  std::string policy_kind;
  std::string source_manifest;
  std::string manifest_sha256;
  std::vector<SymbolNormalizationPolicyRule> rules;
};

}  // namespace quillmoth
