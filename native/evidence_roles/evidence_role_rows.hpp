#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "evidence_roles/evidence_role_config.hpp"
#include "model/enum_words.hpp"
#include "model/native_ir.hpp"
#include "rules/signal_classifier.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// The vocabulary of the evidence-role decisions. Each enumeration has its
// table of words and one to-text function; a code outside the enumeration
// reads as its fallback word.

enum class EvidenceSourceDomain : std::uint8_t { none, task, event };
inline constexpr EnumWord<EvidenceSourceDomain> kEvidenceSourceDomainWords[] = {
    {EvidenceSourceDomain::none, ""}, {EvidenceSourceDomain::task, "task"}, {EvidenceSourceDomain::event, "event"}};
// Fallback "".
std::string_view evidence_source_domain_text(EvidenceSourceDomain domain);

// The first four are the policy's signal roles in their order.
enum class EvidenceRole : std::uint8_t { anchor, auxiliary, transparent, unknown_anchor, protected_boundary, unsupported };
inline constexpr EnumWord<EvidenceRole> kEvidenceRoleWords[] = {
    {EvidenceRole::anchor, "anchor"},
    {EvidenceRole::auxiliary, "auxiliary"},
    {EvidenceRole::transparent, "transparent"},
    {EvidenceRole::unknown_anchor, "unknown_anchor"},
    {EvidenceRole::protected_boundary, "protected_boundary"},
    {EvidenceRole::unsupported, "unsupported"},
};
// Fallback "unknown_anchor".
std::string_view evidence_role_text(EvidenceRole role);

// The rule that set a decision's role: the task's signal classification or
// one of the seven system rules ("system.protected_composite", ...).
enum class EvidenceRule : std::uint8_t {
  classification,
  protected_composite,
  communication_anchor,
  event_reconciliation,
  existing_event_anchor,
  unsupported_event_kind,
  analysis_config_exclusion,
  unfiltered_task_anchor,
};

// A decision's support state and reason: `classification` reads the task
// classification's own word, every other code is a fixed word (the word
// listed for `classification` is only the fallback's).
enum class EvidenceSupport : std::uint8_t { classification, supported, conflict, unsupported, orphan, retained_unplaced };
inline constexpr EnumWord<EvidenceSupport> kEvidenceSupportWords[] = {
    {EvidenceSupport::classification, "supported"}, {EvidenceSupport::supported, "supported"},
    {EvidenceSupport::conflict, "conflict"},        {EvidenceSupport::unsupported, "unsupported"},
    {EvidenceSupport::orphan, "orphan"},            {EvidenceSupport::retained_unplaced, "retained_unplaced"},
};
std::string_view evidence_support_text(EvidenceSupport support);  // fallback "supported"

enum class EvidenceReason : std::uint8_t {
  classification,
  provider_composite_membership,
  multiple_protected_composites,
  represented_by_communication_anchor,
  represented_by_reconciled_canonical_anchor,
  existing_anchor_membership,
  event_not_projection_candidate,
  explicit_analysis_config_exclusion,
  auxiliary_filter_disabled,
  multiple_representative_communication_anchors,
  multiple_direct_anchors,
  multiple_graph_body_memberships,
  identity_event_without_anchor,
  omitted_event_without_auxiliary_link,
};
inline constexpr EnumWord<EvidenceReason> kEvidenceReasonWords[] = {
    {EvidenceReason::classification, "matched_positive_rule"},
    {EvidenceReason::provider_composite_membership, "provider_composite_membership"},
    {EvidenceReason::multiple_protected_composites, "multiple_protected_composites"},
    {EvidenceReason::represented_by_communication_anchor, "represented_by_communication_anchor"},
    {EvidenceReason::represented_by_reconciled_canonical_anchor, "represented_by_reconciled_canonical_anchor"},
    {EvidenceReason::existing_anchor_membership, "existing_anchor_membership"},
    {EvidenceReason::event_not_projection_candidate, "event_not_projection_candidate"},
    {EvidenceReason::explicit_analysis_config_exclusion, "explicit_analysis_config_exclusion"},
    {EvidenceReason::auxiliary_filter_disabled, "auxiliary_filter_disabled"},
    {EvidenceReason::multiple_representative_communication_anchors, "multiple_representative_communication_anchors"},
    {EvidenceReason::multiple_direct_anchors, "multiple_direct_anchors"},
    {EvidenceReason::multiple_graph_body_memberships, "multiple_graph_body_memberships"},
    {EvidenceReason::identity_event_without_anchor, "identity_event_without_anchor"},
    {EvidenceReason::omitted_event_without_auxiliary_link, "omitted_event_without_auxiliary_link"},
};
std::string_view evidence_reason_text(EvidenceReason reason);  // fallback "matched_positive_rule"

// Where a decision's event is represented. Representative and direct anchors
// are both placements of kind "anchor"; they differ in their reason.
enum class EvidencePlacementKind : std::uint8_t {
  normalized_event,
  replay_unit,
  protected_interval,
  representative_anchor,
  direct_anchor,
  reconciliation_member,
  graph_body_member,
  auxiliary_link,
};
inline constexpr EnumWord<EvidencePlacementKind> kEvidencePlacementKindWords[] = {
    {EvidencePlacementKind::normalized_event, "normalized_event"},
    {EvidencePlacementKind::replay_unit, "replay_unit"},
    {EvidencePlacementKind::protected_interval, "protected_interval"},
    {EvidencePlacementKind::representative_anchor, "anchor"},
    {EvidencePlacementKind::direct_anchor, "anchor"},
    {EvidencePlacementKind::reconciliation_member, "reconciliation_member"},
    {EvidencePlacementKind::graph_body_member, "graph_body_member"},
    {EvidencePlacementKind::auxiliary_link, "auxiliary_link"},
};
// Fallback "normalized_event".
std::string_view evidence_placement_kind_text(EvidencePlacementKind kind);

enum class EvidenceIssueCode : std::uint8_t {
  missing_required_capability,
  multiple_protected_composites,
  multiple_representative_communication_anchors,
  multiple_direct_anchors,
  multiple_graph_body_memberships,
  identity_event_without_anchor,
  omitted_event_without_auxiliary_link,
  event_not_projection_candidate,
};
inline constexpr EnumWord<EvidenceIssueCode> kEvidenceIssueCodeWords[] = {
    {EvidenceIssueCode::missing_required_capability, "missing_required_capability"},
    {EvidenceIssueCode::multiple_protected_composites, "multiple_protected_composites"},
    {EvidenceIssueCode::multiple_representative_communication_anchors, "multiple_representative_communication_anchors"},
    {EvidenceIssueCode::multiple_direct_anchors, "multiple_direct_anchors"},
    {EvidenceIssueCode::multiple_graph_body_memberships, "multiple_graph_body_memberships"},
    {EvidenceIssueCode::identity_event_without_anchor, "identity_event_without_anchor"},
    {EvidenceIssueCode::omitted_event_without_auxiliary_link, "omitted_event_without_auxiliary_link"},
    {EvidenceIssueCode::event_not_projection_candidate, "event_not_projection_candidate"},
};
std::string_view evidence_issue_code_text(EvidenceIssueCode code);  // fallback "missing_required_capability"

// One placement of a decision (a row of quillmoth_evidence_role_placement
// without its decision id and order). Ids are held as numbers and formatted
// when written: `id` is the ReplayUnitId, ProtectedIntervalId, AnchorId,
// reconciliation decision index or GraphLaunchBodyMemberId the kind names
// (the TraceEventId for the event's own placement, the index of the link's
// anchor text in EvidenceRoleRows::aux_anchor_ids for an auxiliary link).
struct EvidenceRolePlacement {
  EvidencePlacementKind kind = EvidencePlacementKind::normalized_event;
  // Replay unit: 1 for an exact membership. Reconciliation member: the
  // member's ReconciliationMemberRole.
  std::uint8_t variant = 0;
  std::uint32_t id = 0;
  // Protected interval: its replay unit; reconciliation member: the canonical
  // AnchorId or the invalid value for none; auxiliary link: its aux_order.
  std::uint32_t detail = 0;
};

inline constexpr std::uint32_t kNoEvidenceText = 0xFFFFFFFFu;

// One issue of a decision (a row of quillmoth_evidence_role_issue without its
// issue and decision ids). `related_text` indexes EvidenceRoleRows::related_ids
// for an issue naming a set of ids; the others read the decision's event id or
// its classification's missing fields.
struct EvidenceRoleIssue {
  EvidenceIssueCode code = EvidenceIssueCode::missing_required_capability;
  std::uint32_t related_text = kNoEvidenceText;
};

// The evidence-role decision of one trace event, compact: the event's fields,
// the deciding rule and the words it chose, and ranges of the bundle's flat
// placement and issue lists. Every text column of the decision table derives
// from these, the task's classification and the bundle's policy texts.
struct EvidenceRoleDecision {
  TraceEventId event_id;
  std::uint32_t device_id = 0;
  TaskId task_id;                  // invalid: the event has no task (NULL)
  SourceRefId source_ref_id;
  std::uint32_t classification = kNoEvidenceText;  // index into EvidenceRoleRows::classifications
  std::uint32_t first_placement = 0;
  std::uint32_t placement_count = 0;
  std::uint32_t first_issue = 0;
  std::uint32_t issue_count = 0;
  EvidenceSourceDomain source_domain = EvidenceSourceDomain::none;
  EvidenceRole final_role = EvidenceRole::unknown_anchor;
  EvidenceRule rule = EvidenceRule::classification;
  EvidenceSupport support_state = EvidenceSupport::classification;
  EvidenceReason reason_code = EvidenceReason::classification;
  std::int64_t source_row_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// One distinct task classification: the observation's provider scope and the
// classifier's decision.
struct EvidenceClassification {
  std::string input_provider_scope;
  SignalClassification classification;
};

// One row of quillmoth_protected_interval, fields in column order.
struct SidecarProtectedIntervalRow {
  std::string protected_interval_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string kind;
  std::string boundary_policy;
  std::string first_anchor_id;
  std::string last_anchor_id;
  std::string replay_unit_id;  // empty is NULL
  std::uint32_t evidence_source_ref_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string support_state;
  std::string reason_code;
};

// One row of quillmoth_replay_unit_anchor: an anchor inside a replay unit.
struct ReplayUnitAnchorRow {
  std::string replay_unit_id;
  std::string anchor_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
};

// The evidence roles of one profile: a decision per trace event (TraceEventId
// order), the protected intervals (ProtectedIntervalId order) and the anchors
// of replay units (AnchorId order), with what the decisions share.
struct EvidenceRoleRows {
  std::vector<EvidenceRoleDecision> decisions;
  std::vector<SidecarProtectedIntervalRow> protected_intervals;
  std::vector<ReplayUnitAnchorRow> replay_unit_anchors;

  std::uint32_t db_idx = 0;
  std::string policy_id;
  std::string policy_version;
  std::string manifest_sha256;
  std::vector<std::string> source_tables;  // by SourceRefId
  std::vector<EvidenceClassification> classifications;
  std::vector<EvidenceRolePlacement> placements;
  std::vector<EvidenceRoleIssue> issues;
  std::vector<std::string> related_ids;     // joined id sets of issues
  std::vector<std::string> aux_anchor_ids;  // anchor ids of auxiliary links, each once
};

// The (first, last) anchors of every replay unit with both bounds set, and
// the replay unit of each protected interval whose anchors are exactly a
// unit's. Throws std::invalid_argument "evidence-role SQL: multiple replay
// units share anchor bounds"; with `intervals`, also "evidence-role SQL:
// replay maps to multiple protected intervals" when two intervals find one
// unit.
class ReplayUnitBounds {
 public:
  explicit ReplayUnitBounds(const NativeIr& profile);

  // The unit whose bounds are exactly (first, last); invalid when none.
  ReplayUnitId unit_of(AnchorId first, AnchorId last) const;
  // The protected interval of each unit (invalid when none), by ReplayUnitId.
  std::vector<ProtectedIntervalId> interval_of_units(const NativeIr& profile) const;

 private:
  std::unordered_map<std::uint64_t, ReplayUnitId> units_;  // by first << 32 | last
};

// kReplayUnitIdPrefix followed by the id as an unsigned decimal.
std::string format_replay_unit_id(ReplayUnitId id);

// One row per protected interval; its replay unit is the one with exactly its
// anchors. Throws std::invalid_argument "evidence-role SQL: protected interval
// identity is out of range" and the errors of ReplayUnitBounds.
std::vector<SidecarProtectedIntervalRow> build_protected_interval_rows(const NativeIr& profile, std::uint32_t db_idx);
std::vector<SidecarProtectedIntervalRow> build_protected_interval_rows(const NativeIr& profile,
                                                                       const ReplayUnitBounds& bounds,
                                                                       std::uint32_t db_idx);

// One row per anchor with a replay unit. Throws std::invalid_argument
// "evidence-role SQL: AnchorRow replay_unit_id is out of range".
std::vector<ReplayUnitAnchorRow> build_replay_unit_anchor_rows(const NativeIr& profile, std::uint32_t db_idx);

// Decides every trace event's evidence role under the config and collects
// where the structure represents it. With `auxiliary`, events are placed by
// the auxiliary links of `windows`, or of the attributed anchor windows built
// here when none are given. Inconsistent profile rows throw
// std::invalid_argument "evidence-role SQL: ..."; typed-table, classifier and
// formatter failures pass through.
EvidenceRoleRows build_evidence_role_rows(const NativeIr& profile, const EvidenceRoleConfig& config,
                                          std::uint32_t db_idx, bool auxiliary, const AnchorWindows* windows);

// The rule set the anchors stage would hold for this config: its switches
// and policy, for building the attributed anchor windows.
RulePolicySet evidence_role_rule_set(const EvidenceRoleConfig& config);

// Views of one decision's placements and issues in the bundle.
std::span<const EvidenceRolePlacement> decision_placements(const EvidenceRoleRows& rows,
                                                           const EvidenceRoleDecision& decision);
std::span<const EvidenceRoleIssue> decision_issues(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision);

// The words and ids of a decision as its table stores them.
std::string_view decision_rule_id(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision);
std::string_view decision_support_state(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision);
std::string_view decision_reason_code(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision);
std::string placement_id_text(const EvidenceRoleRows& rows, const EvidenceRolePlacement& placement);
std::string placement_owner_text(const EvidenceRoleRows& rows, const EvidenceRolePlacement& placement);
std::string_view placement_reason_text(const EvidenceRolePlacement& placement);
std::string_view placement_relation_name(EvidencePlacementKind kind);
std::string_view issue_support_state(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision,
                                     const EvidenceRoleIssue& issue);
std::string issue_related_ids(const EvidenceRoleRows& rows, const EvidenceRoleDecision& decision,
                              const EvidenceRoleIssue& issue);

// A row of one of the decision family's tables, read through the bundle.
struct EvidenceRoleDecisionRef {
  const EvidenceRoleRows* rows = nullptr;
  const EvidenceRoleDecision* decision = nullptr;
};
struct EvidenceRolePlacementRef {
  const EvidenceRoleRows* rows = nullptr;
  const EvidenceRoleDecision* decision = nullptr;
  std::uint32_t placement_order = 0;
};
struct EvidenceRoleIssueRef {
  const EvidenceRoleRows* rows = nullptr;
  const EvidenceRoleDecision* decision = nullptr;
  std::uint32_t issue_in_decision = 0;
  std::uint64_t issue_number = 0;  // over the whole bundle, from 0
};

// One row of quillmoth_evidence_role_rule.
struct EvidenceRoleRuleRow {
  std::string policy_id;
  std::string rule_id;
  std::string_view rule_class;
  std::int32_t priority = 0;
  std::int64_t declaration_order = 0;
  std::string provider_scope;
  std::string_view source_domain;
  std::string_view match_field;
  std::string_view match_kind;
  std::string pattern;
  std::string_view role;
  std::string required_fields;
  std::string_view structural_participation;
  std::string_view cost_treatment;
  std::string_view context_treatment;
  std::string_view provenance_treatment;
  std::string_view missing_evidence_behavior;
  std::string_view concrete_identity_behavior;
  std::string note;
  std::int64_t source_line = 0;
};

// The rule catalogue of a policy: its rules in list order, the fallback rule,
// then the seven system rules.
std::vector<EvidenceRoleRuleRow> evidence_role_rule_rows(const SignalPolicy& policy);

// The fixed text of quillmoth_evidence_role_policy.config_override_contract.
extern const std::string_view kConfigOverrideContract;

// The column lists of the seven tables, in table column order.
const ColumnList<SignalPolicyMetadata>& evidence_role_policy_columns();
const ColumnList<EvidenceRoleRuleRow>& evidence_role_rule_columns();
const ColumnList<EvidenceRoleDecisionRef>& evidence_role_decision_columns();
const ColumnList<EvidenceRolePlacementRef>& evidence_role_placement_columns();
const ColumnList<ReplayUnitAnchorRow>& replay_unit_anchor_columns();
const ColumnList<SidecarProtectedIntervalRow>& protected_interval_columns();
const ColumnList<EvidenceRoleIssueRef>& evidence_role_issue_columns();

}  // namespace quillmoth
