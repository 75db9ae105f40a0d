#pragma once

#include <cstdint>
#include <string_view>

#include "model/ids.hpp"
#include "model/native_ir.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "model/event_reconciliation_types.hpp"

namespace quillmoth {

// Texts of the three enumerations; values past the table give "conflict",
// "conflicting_candidate" and the empty text.
std::string_view reconciliation_status_text(ReconciliationStatus status);
std::string_view reconciliation_member_role_text(ReconciliationMemberRole role);
std::string_view reconciliation_reason_text(ReconciliationReason reason);

// True when the rule considers observations of that source: its scope is
// "any", or the source kind names the rule's provider family ("ascend" for
// a kind containing "ascend" or "cann").
bool reconciliation_rule_covers_source(const NativeIr& profile, SourceRefId source_ref_id,
                                       const EventReconciliationRule& rule);

// Share of the inner interval [inner_start, inner_end] that lies inside the
// outer one, without overflow for any 64-bit times. An empty or reversed
// inner interval counts 1 when it lies inside the outer one, else 0.
double contained_fraction(std::int64_t inner_start, std::int64_t inner_end, std::int64_t outer_start,
                          std::int64_t outer_end);

// Applies the policy to the profile: task rules pair timing envelopes with
// their semantic details, communication rules pair operations with the one
// task that contains them. Decisions of the task pass come first, in group
// key order, then those of the communication pass, rule by rule.
EventReconciliationResult reconcile_events(const NativeIr& profile, const EventReconciliationPolicy& policy);

}  // namespace quillmoth
