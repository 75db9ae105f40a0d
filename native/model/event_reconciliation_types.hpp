#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/ids.hpp"

namespace quillmoth {

enum class ReconciliationStatus : std::uint32_t {
  reconciled = 0,
  independent = 1,
  ambiguous = 2,
  conflict = 3,
};

enum class ReconciliationMemberRole : std::uint32_t {
  timing_envelope = 0,
  semantic_detail = 1,
  provider_detail = 2,
  independent_candidate = 3,
  conflicting_candidate = 4,
};

// One rule of an event-reconciliation manifest. A task rule pairs the timing
// envelope of a task type (no operator fields, the generic context id) with
// its semantic detail (operator fields, the concrete context id); a
// task+communication_op rule pairs a communication operation whose name has
// the prefix with the one task of the op type that contains it.
struct EventReconciliationRule {
  std::string rule_id;
  std::int32_t priority = 0;
  std::string provider_scope;  // "ascend" or "any"
  std::string source_domain;   // "task" or "task+communication_op"
  std::string task_type;
  std::int64_t generic_context_id = 0;
  std::int64_t concrete_context_id = 0;
  double min_contained_fraction = 0.0;
  std::string task_op_type;
  std::string communication_op_name_prefix;
  std::string identity_policy;
  std::string rule_origin;
  std::string rule_origin_sha256;
  std::uint64_t source_line = 0;
  std::string note;
};

// Record of the event-reconciliation policy that was applied to a profile:
// the policy's metadata and its rules in rule order.
struct EventReconciliationPolicyRecord {
  std::string manifest_schema;
  std::string policy_id;
  std::string policy_version;
  std::string source_manifest;
  std::string manifest_sha256;
  std::string unmatched_behavior = "independent";
  std::vector<EventReconciliationRule> rules;
};

// One group of observations a reconciliation rule selected.
struct EventReconciliationDecision {
  std::uint32_t decision_index = 0;
  std::string rule_id;
  ReconciliationStatus status = ReconciliationStatus::independent;
  std::string reason_code;
  TaskId canonical_task_id;
  TraceEventId canonical_event_id;
  TraceEventId envelope_event_id;
  std::int64_t canonical_start_ns = 0;
  std::int64_t canonical_end_ns = 0;
  double contained_fraction = 0.0;
};

// One observation of a decision: exactly one of task_id and
// communication_op_id is valid, and event_id always is.
struct EventReconciliationMember {
  std::uint32_t decision_index = 0;
  TaskId task_id;
  TraceEventId event_id;
  ReconciliationMemberRole member_role = ReconciliationMemberRole::independent_candidate;
  bool contributes_timing = false;
  bool contributes_symbol = false;
  bool contributes_cost = false;
  bool retained_as_normalized_evidence = true;
  CommunicationOpId communication_op_id;
};

// The outcome of reconciling a profile's events; default-constructed it is
// empty and its policy's unmatched behaviour is "independent".
struct EventReconciliationResult {
  EventReconciliationPolicyRecord policy;
  std::vector<EventReconciliationDecision> decisions;
  std::vector<EventReconciliationMember> members;
};

}  // namespace quillmoth
