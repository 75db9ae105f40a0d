/*
 * Holds the text words of the evidence-role enums and the seven fixed system rules. It also has
 * helpers that render a decision's rule, support, reason, placements and issues as the text stored
 * in the sidecar tables. A decision points into shared arrays of the row set: placements and
 * issues are windows given by a first index and a count, and a classification by an index. Fields
 * marked classification are looked up from the matched classification. Writers call these helpers
 * row by row. An index out of range gives a fallback word or an empty string rather than a read
 * past the array.
 */
#include <charconv>
#include <string>

#include "anchors/row_text_ids.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "evidence_roles/system_evidence_rules.hpp"
#include "model/row_id_prefixes.hpp"

namespace quillmoth {

namespace {

// Maps an enum code to its word by position in `words`. A code past the end gives `fallback`. For
// example, the role table has six words, so a role code of 6 returns "unknown_anchor".
template <std::size_t N>
std::string_view word_of(const std::string_view (&words)[N], std::uint8_t code, std::string_view fallback) {
  return code < N ? words[code] : fallback;
}

// Returns null when the decision's classification index lies outside the row set's
// classifications. Callers then render an empty field.
const EvidenceClassification* classification_of(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision) {
  return decision.classification < rows.classifications.size() ? &rows.classifications[decision.classification]
                                                                : nullptr;
}

}  // namespace

// The seven system rules, built once and shared by the rule table rows and by
// find_system_evidence_rule. Each entry holds the rule, its id, its class, its role, its required
// fields, its structural participation, its support, its reason and its note, in that order.
const std::array<SystemEvidenceRule, 7>& system_evidence_rules() {
  using R = EvidenceRule;
  using S = EvidenceSupport;
  using W = EvidenceReason;
  static const std::array<SystemEvidenceRule, 7> rules{{
      {R::protected_composite, "system.protected_composite", "protected_membership", EvidenceRole::protected_boundary,
       "replay_unit_membership", "atomic_boundary", S::supported, W::provider_composite_membership,
       "Provider composite membership protects generic discovery boundaries"},
      {R::communication_anchor, "system.communication_anchor", "provider_relation", EvidenceRole::anchor,
       "communication_membership", "identity", S::supported, W::represented_by_communication_anchor,
       "Communication membership is represented by a communication anchor"},
      {R::event_reconciliation, "system.event_reconciliation", "provider_relation", EvidenceRole::anchor,
       "event_reconciliation_membership", "identity", S::supported, W::represented_by_reconciled_canonical_anchor,
       "A reconciled timing envelope is represented by its canonical anchor"},
      {R::analysis_config_exclusion, "system.analysis_config_exclusion", "analysis_config", EvidenceRole::auxiliary,
       "task_type", "excluded", S::supported, W::explicit_analysis_config_exclusion,
       "Explicit analysis configuration excludes this task type"},
      {R::unfiltered_task_anchor, "system.unfiltered_task_anchor", "analysis_config", EvidenceRole::anchor,
       "task_event", "identity", S::supported, W::auxiliary_filter_disabled,
       "Auxiliary filtering is disabled for this analysis"},
      {R::existing_event_anchor, "system.existing_event_anchor", "structural_membership", EvidenceRole::anchor,
       "anchor", "identity", S::supported, W::existing_anchor_membership,
       "A non-task normalized event owns an anchor"},
      {R::unsupported_event_kind, "system.unsupported_event_kind", "unsupported", EvidenceRole::unsupported,
       "normalized_event", "not_applicable", S::unsupported, W::event_not_projection_candidate,
       "The normalized event is retained but is not a projection candidate"},
  }};
  return rules;
}

// Linear search over the seven rules; the first entry with a matching rule wins. Null means the
// decision came from a policy rule, so the caller falls back to its classification.
const SystemEvidenceRule* find_system_evidence_rule(EvidenceRule rule) {
  for (const SystemEvidenceRule& system : system_evidence_rules()) {
    if (system.rule == rule) return &system;
  }
  return nullptr;
}

std::string_view evidence_source_domain_text(EvidenceSourceDomain domain) {
  static const std::string_view words[] = {"", "task", "event"};
  return word_of(words, static_cast<std::uint8_t>(domain), "");
}

// Any code past the six words becomes "unknown_anchor", the same word the fallback rule row
// stores.
std::string_view evidence_role_text(EvidenceRole role) {
  static const std::string_view words[] = {"anchor",         "auxiliary",          "transparent",
                                           "unknown_anchor", "protected_boundary", "unsupported"};
  return word_of(words, static_cast<std::uint8_t>(role), "unknown_anchor");
}

// Positions 0 and 1 share the word "supported". Codes past the end also read as "supported".
std::string_view evidence_support_text(EvidenceSupport support) {
  static const std::string_view words[] = {"supported", "supported",   "conflict",
                                           "unsupported", "orphan", "retained_unplaced"};
  return word_of(words, static_cast<std::uint8_t>(support), "supported");
}

std::string_view evidence_reason_text(EvidenceReason reason) {
  static const std::string_view words[] = {"matched_positive_rule",
                                           "provider_composite_membership",
                                           "multiple_protected_composites",
                                           "represented_by_communication_anchor",
                                           "represented_by_reconciled_canonical_anchor",
                                           "existing_anchor_membership",
                                           "event_not_projection_candidate",
                                           "explicit_analysis_config_exclusion",
                                           "auxiliary_filter_disabled",
                                           "multiple_representative_communication_anchors",
                                           "multiple_direct_anchors",
                                           "multiple_graph_body_memberships",
                                           "identity_event_without_anchor",
                                           "omitted_event_without_auxiliary_link"};
  return word_of(words, static_cast<std::uint8_t>(reason), "matched_positive_rule");
}

// Positions 3 and 4 share the word "anchor", so two placement kinds are written with the same kind
// text.
std::string_view evidence_placement_kind_text(EvidencePlacementKind kind) {
  static const std::string_view words[] = {"normalized_event", "replay_unit",           "protected_interval",
                                           "anchor",           "anchor",                "reconciliation_member",
                                           "graph_body_member", "auxiliary_link"};
  return word_of(words, static_cast<std::uint8_t>(kind), "normalized_event");
}

// Most issue codes share their word with a reason code of the same name. A code past the end reads
// as "missing_required_capability".
std::string_view evidence_issue_code_text(EvidenceIssueCode code) {
  static const std::string_view words[] = {"missing_required_capability",
                                           "multiple_protected_composites",
                                           "multiple_representative_communication_anchors",
                                           "multiple_direct_anchors",
                                           "multiple_graph_body_memberships",
                                           "identity_event_without_anchor",
                                           "omitted_event_without_auxiliary_link",
                                           "event_not_projection_candidate"};
  return word_of(words, static_cast<std::uint8_t>(code), "missing_required_capability");
}

// A decision's placements lie next to each other in the shared placements vector. This returns the
// `placement_count` entries from `first_placement` without copying them.
std::span<const EvidenceRolePlacement> decision_placements(const EvidenceRoleRows& rows,
                                                           const EvidenceRoleDecision& decision) {
  return std::span<const EvidenceRolePlacement>(rows.placements).subspan(decision.first_placement,
                                                                          decision.placement_count);
}

// Same windowing for issues: `issue_count` entries from `first_issue` in the shared issues vector.
std::span<const EvidenceRoleIssue> decision_issues(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision) {
  return std::span<const EvidenceRoleIssue>(rows.issues).subspan(decision.first_issue, decision.issue_count);
}

// A system rule's id takes precedence. Otherwise the matched classification's rule id is used, or
// an empty view when the classification index is out of range.
std::string_view decision_rule_id(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision) {
  if (const SystemEvidenceRule* system = find_system_evidence_rule(decision.rule)) return system->rule_id;
  const EvidenceClassification* classified = classification_of(rows, decision);
  return classified != nullptr ? std::string_view(classified->classification.rule_id) : std::string_view{};
}

// A stored support value other than classification is rendered directly. Otherwise the text comes
// from the matched classification.
std::string_view decision_support_state(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision) {
  if (decision.support_state != EvidenceSupport::classification) return evidence_support_text(decision.support_state);
  const EvidenceClassification* classified = classification_of(rows, decision);
  return classified != nullptr ? std::string_view(classified->classification.support_state) : std::string_view{};
}

// Follows the same pattern as the support state: a stored reason is rendered directly, and the
// classification value defers to the classification's reason code.
std::string_view decision_reason_code(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision) {
  if (decision.reason_code != EvidenceReason::classification) return evidence_reason_text(decision.reason_code);
  const EvidenceClassification* classified = classification_of(rows, decision);
  return classified != nullptr ? std::string_view(classified->classification.reason_code) : std::string_view{};
}

// Builds each placement's id in the format of the table it points into. Both anchor kinds use the
// anchor id format.
std::string placement_id_text(const EvidenceRoleRows& rows, const EvidenceRolePlacement& placement) {
  switch (placement.kind) {
    case EvidencePlacementKind::normalized_event:
      return format_trace_event_id(TraceEventId{placement.id});
    case EvidencePlacementKind::replay_unit:
      return format_replay_unit_id(ReplayUnitId{placement.id});
    case EvidencePlacementKind::protected_interval:
      return prefixed_id(kProtectedIntervalIdPrefix, placement.id);
    case EvidencePlacementKind::representative_anchor:
    case EvidencePlacementKind::direct_anchor:
      return format_anchor_id(AnchorId{placement.id});
    case EvidencePlacementKind::reconciliation_member:
      return prefixed_id(kReconciliationDecisionIdPrefix, placement.id);
    case EvidencePlacementKind::graph_body_member:
      return prefixed_id(kGraphBodyMemberIdPrefix, placement.id);
    case EvidencePlacementKind::auxiliary_link:
      // An auxiliary link has no id of its own. `id` indexes the link's anchor text, and `detail`
      // numbers the link after "/aux-". The `at` call checks that index before any text is built.
      return prefixed_id(rows.aux_anchor_ids.at(placement.id) + "/aux-", placement.detail);
  }
  // Reached only for a kind value outside the listed cases, which gives an empty id.
  return {};
}

// Only three kinds have an owner: a protected interval's replay unit, a reconciliation member's
// anchor, and an auxiliary link's anchor. Every other kind gets an empty owner.
std::string placement_owner_text(const EvidenceRoleRows& rows, const EvidenceRolePlacement& placement) {
  switch (placement.kind) {
    case EvidencePlacementKind::protected_interval:
      return format_replay_unit_id(ReplayUnitId{placement.detail});
    case EvidencePlacementKind::reconciliation_member:
      // The invalid anchor value in `detail` means the member has no canonical anchor, so the
      // owner is left empty rather than formatted.
      return placement.detail == AnchorId::kInvalidValue ? std::string() : format_anchor_id(AnchorId{placement.detail});
    case EvidencePlacementKind::auxiliary_link:
      return rows.aux_anchor_ids.at(placement.id);
    default:
      return {};
  }
}

std::string_view placement_reason_text(const EvidenceRolePlacement& placement) {
  switch (placement.kind) {
    case EvidencePlacementKind::normalized_event:
      return "normalized_event_retained";
    case EvidencePlacementKind::replay_unit:
      // `variant` tells an exact composite membership (nonzero) from a typed one (zero).
      return placement.variant != 0 ? "exact_composite_membership" : "typed_composite_membership";
    case EvidencePlacementKind::protected_interval:
      return "generic_discovery_no_cross_boundary";
    case EvidencePlacementKind::representative_anchor:
      return "represented_by_communication_anchor";
    case EvidencePlacementKind::direct_anchor:
      return "direct_event_anchor";
    case EvidencePlacementKind::reconciliation_member:
      // `variant` carries the member role here. Any role other than timing envelope or provider
      // detail reads as a semantic detail.
      switch (static_cast<ReconciliationMemberRole>(placement.variant)) {
        case ReconciliationMemberRole::timing_envelope:
          return "timing_envelope_for_canonical_anchor";
        case ReconciliationMemberRole::provider_detail:
          return "provider_detail_for_canonical_anchor";
        default:
          return "semantic_detail_for_canonical_anchor";
      }
    case EvidencePlacementKind::graph_body_member:
      return "exact_graph_body_membership";
    case EvidencePlacementKind::auxiliary_link:
      return "retained_between_anchor_evidence";
  }
  return "normalized_event_retained";
}

// Names the table each placement kind points into, in the same order as the kind words. Both
// anchor kinds point at the anchor table, and a code past the end points at the event table.
std::string_view placement_relation_name(EvidencePlacementKind kind) {
  static const std::string_view words[] = {"quillmoth_event",
                                           "quillmoth_graph_launch",
                                           "quillmoth_protected_interval",
                                           "quillmoth_anchor",
                                           "quillmoth_anchor",
                                           "quillmoth_event_reconciliation_member",
                                           "quillmoth_graph_body_member",
                                           "quillmoth_aux_link"};
  return word_of(words, static_cast<std::uint8_t>(kind), "quillmoth_event");
}

// A missing capability takes its support state from the classification that required it. The three
// single-event issues have fixed states, and every multiple-membership issue is a conflict.
std::string_view issue_support_state(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision,
                                     const EvidenceRoleIssue& issue) {
  switch (issue.code) {
    case EvidenceIssueCode::missing_required_capability: {
      const EvidenceClassification* classified = classification_of(rows, decision);
      return classified != nullptr ? std::string_view(classified->classification.support_state) : std::string_view{};
    }
    case EvidenceIssueCode::identity_event_without_anchor:
      return "orphan";
    case EvidenceIssueCode::omitted_event_without_auxiliary_link:
      return "retained_unplaced";
    case EvidenceIssueCode::event_not_projection_candidate:
      return "unsupported";
    default:
      return "conflict";
  }
}

// Text recorded with the issue takes precedence. A missing capability with none gives
// "fields:rule_ids" from its classification, or empty without one. Any other issue falls back to
// the event's own trace id.
std::string issue_related_ids(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision,
                              const EvidenceRoleIssue& issue) {
  if (issue.related_text != kNoEvidenceText) return rows.related_ids.at(issue.related_text);
  if (issue.code == EvidenceIssueCode::missing_required_capability) {
    const EvidenceClassification* classified = classification_of(rows, decision);
    if (classified == nullptr) return {};
    return classified->classification.missing_required_fields + ":" +
           classified->classification.missing_capability_rule_ids;
  }
  return format_trace_event_id(decision.event_id);
}

}  // namespace quillmoth
