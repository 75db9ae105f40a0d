#pragma once

#include <cstdint>
#include <string>

#include "rules/signal_policy.hpp"

namespace quillmoth {

// What the classifier sees of one device task (built from a task row by
// task_signal_observation in the anchors stage).
struct SignalObservation {
  std::string source_domain;         // "task"
  std::string task_type;             // task type in identifier form, "" when none
  std::string blob;                  // lower-cased "operator op_name op_type compute_task_type task_type"
  std::string operator_;             // the most specific name as stored ("operator" in rules)
  bool has_operator_fields = false;  // op_name, op_type, compute_task_type or comm_name present
  std::string provider_scope;        // "cuda", "ascend", "hygon" or "any"
};

// The decision for one observation: the deciding rule's role and
// treatments, or the policy's fallback, with the evidence of how it came.
struct SignalClassification {
  SignalRole role = SignalRole::unknown_anchor;
  StructuralParticipation structural_participation = StructuralParticipation::identity;
  CostTreatment cost_treatment = CostTreatment::retained_for_attribution;
  ContextTreatment context_treatment = ContextTreatment::retained;
  ProvenanceTreatment provenance_treatment = ProvenanceTreatment::retained;
  MissingEvidenceBehavior missing_evidence_behavior = MissingEvidenceBehavior::continue_or_fallback;
  ConcreteIdentityBehavior concrete_identity_behavior = ConcreteIdentityBehavior::apply;
  bool matched_rule = false;
  std::string policy_id;
  std::string policy_version;
  std::string manifest_sha256;
  std::string rule_id;
  std::string provider_scope;
  std::string required_fields;
  std::string available_fields;
  std::string missing_required_fields;      // sorted, comma-joined
  std::string missing_capability_rule_ids;  // sorted, comma-joined
  std::string support_state;
  std::string reason_code;
  std::int32_t priority = 0;
  std::uint64_t declaration_order = 0;
};

inline constexpr const char* kFallbackSignalRuleId = "fallback.unknown_observation";

// The first rule in policy order whose scope, domain and pattern match, whose
// required fields are present, and that does not defer to identity rules for
// a task with operator-level names, decides; else the fallback. Rules that
// matched but lacked a required field are reported as missing capability.
SignalClassification classify_signal(const SignalPolicy& policy, const SignalObservation& observation);

// The names of the observation's non-empty fields, comma-joined in byte order.
std::string signal_available_fields(const SignalObservation& observation);

}  // namespace quillmoth
