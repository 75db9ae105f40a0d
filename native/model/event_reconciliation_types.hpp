#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enum_words.hpp"
#include "model/ids.hpp"

namespace quillmoth {

enum class ReconciliationStatus : std::uint8_t {
  reconciled = 0,
  independent = 1,
  ambiguous = 2,
  conflict = 3,
};
inline constexpr EnumWord<ReconciliationStatus> kReconciliationStatusWords[] = {
    {ReconciliationStatus::reconciled, "reconciled"},
    {ReconciliationStatus::independent, "independent"},
    {ReconciliationStatus::ambiguous, "ambiguous"},
    {ReconciliationStatus::conflict, "conflict"},
};

enum class ReconciliationMemberRole : std::uint8_t {
  timing_envelope = 0,
  semantic_detail = 1,
  provider_detail = 2,
  independent_candidate = 3,
  conflicting_candidate = 4,
};
inline constexpr EnumWord<ReconciliationMemberRole> kReconciliationMemberRoleWords[] = {
    {ReconciliationMemberRole::timing_envelope, "timing_envelope"},
    {ReconciliationMemberRole::semantic_detail, "semantic_detail"},
    {ReconciliationMemberRole::provider_detail, "provider_detail"},
    {ReconciliationMemberRole::independent_candidate, "independent_candidate"},
    {ReconciliationMemberRole::conflicting_candidate, "conflicting_candidate"},
};

// Why a decision has its status. `none` (empty text) is only the value of a
// decision that was never decided.
enum class ReconciliationReason : std::uint8_t {
  none = 0,
  non_unique_or_incompatible_candidates,
  missing_timing_envelope_peer,
  missing_semantic_detail_peer,
  insufficient_interval_containment,
  protected_replay_membership_mismatch,
  unique_identity_pair_with_contained_detail,
  missing_containing_task_peer,
  non_unique_containment_candidates,
  unique_provider_observation_with_containing_task,
};
inline constexpr EnumWord<ReconciliationReason> kReconciliationReasonWords[] = {
    {ReconciliationReason::none, ""},
    {ReconciliationReason::non_unique_or_incompatible_candidates, "non_unique_or_incompatible_candidates"},
    {ReconciliationReason::missing_timing_envelope_peer, "missing_timing_envelope_peer"},
    {ReconciliationReason::missing_semantic_detail_peer, "missing_semantic_detail_peer"},
    {ReconciliationReason::insufficient_interval_containment, "insufficient_interval_containment"},
    {ReconciliationReason::protected_replay_membership_mismatch, "protected_replay_membership_mismatch"},
    {ReconciliationReason::unique_identity_pair_with_contained_detail, "unique_identity_pair_with_contained_detail"},
    {ReconciliationReason::missing_containing_task_peer, "missing_containing_task_peer"},
    {ReconciliationReason::non_unique_containment_candidates, "non_unique_containment_candidates"},
    {ReconciliationReason::unique_provider_observation_with_containing_task,
     "unique_provider_observation_with_containing_task"},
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

// Position of a rule in the rule list of the policy record it belongs to.
struct EventReconciliationRuleIdTag {
  static constexpr std::string_view name = "EventReconciliationRuleId";
};
using EventReconciliationRuleId = Id<EventReconciliationRuleIdTag>;

// One group of observations a reconciliation rule selected. A profile holds
// about one per two tasks, so it holds no text: its rule is an index into the
// result's policy rules (EventReconciliationResult::rule_id_of gives the id)
// and its reason an enumeration.
struct EventReconciliationDecision {
  std::uint32_t decision_index = 0;
  EventReconciliationRuleId rule;
  ReconciliationStatus status = ReconciliationStatus::independent;
  ReconciliationReason reason_code = ReconciliationReason::none;
  TaskId canonical_task_id;
  TraceEventId canonical_event_id;
  TraceEventId envelope_event_id;
  std::int64_t canonical_start_ns = 0;
  std::int64_t canonical_end_ns = 0;
  double contained_fraction = 0.0;
};

// One observation of a decision: exactly one of task_id and
// communication_op_id is valid, and event_id always is. The role and the
// four flags share one 32-bit word (20 bytes a member).
struct EventReconciliationMember {
  std::uint32_t decision_index = 0;
  TaskId task_id;
  TraceEventId event_id;
  ReconciliationMemberRole member_role = ReconciliationMemberRole::independent_candidate;
  bool contributes_timing : 1 = false;
  bool contributes_symbol : 1 = false;
  bool contributes_cost : 1 = false;
  bool retained_as_normalized_evidence : 1 = true;
  CommunicationOpId communication_op_id;
};

// The outcome of reconciling a profile's events; default-constructed it is
// empty and its policy's unmatched behaviour is "independent".
struct EventReconciliationResult {
  EventReconciliationPolicyRecord policy;
  std::vector<EventReconciliationDecision> decisions;
  std::vector<EventReconciliationMember> members;

  // The id of the rule that made the decision; empty when its rule is not
  // one of the policy's.
  std::string_view rule_id_of(const EventReconciliationDecision& decision) const {
    const EventReconciliationRuleId rule = decision.rule;
    return rule.valid() && rule.value < policy.rules.size() ? std::string_view(policy.rules[rule.value].rule_id)
                                                            : std::string_view{};
  }
};

static_assert(sizeof(EventReconciliationDecision) == 48);
static_assert(sizeof(EventReconciliationMember) == 20);

}  // namespace quillmoth
