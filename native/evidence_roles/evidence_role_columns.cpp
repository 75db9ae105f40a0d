/*
 * Defines the SQLite column layouts that the evidence-role stage inserts through: policy metadata,
 * policy rules, per-event decisions, their placements and issues, replay-unit anchors and
 * protected intervals. Plain row structs are written field by field with TextBinding::copy.
 * Decisions, placements and issues are written from Ref views into an EvidenceRoleRows bundle, and
 * every cell is derived from the bundle at bind time. Those Ref lists bind text with
 * TextBinding::borrow, so formatted ids are written into thread-local per-column buffers. Each
 * list is a function-local static, built on its first call and returned by reference afterwards.
 */
#include <string>

#include "anchors/row_text_ids.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "evidence_roles/system_evidence_rules.hpp"
#include "model/durations.hpp"
#include "model/row_id_prefixes.hpp"
#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

namespace {

// One failure text is shared by every list below and is passed beside each table name.
constexpr const char* kInsertFailure = "evidence-role insert failed";

using DecisionRef = EvidenceRoleDecisionRef;
using PlacementRef = EvidenceRolePlacementRef;
using IssueRef = EvidenceRoleIssueRef;

// Returns null when the decision's classification index is not below the table size. Every column
// below treats null as "no task classification" and falls back to a fixed text.
const SignalClassification* classification(const DecisionRef& r) {
  const std::uint32_t index = r.decision->classification;
  return index < r.rows->classifications.size() ? &r.rows->classifications[index].classification : nullptr;
}

// Non-null only when the decision's rule is one of the system rules. The columns below let such a
// rule override the policy's priority, treatments and structural participation.
const SystemEvidenceRule* system_rule(const DecisionRef& r) { return find_system_evidence_rule(r.decision->rule); }

// A classification text, or `otherwise` for an event without a task.
CellValue classified_text(const DecisionRef& r, std::string SignalClassification::*field, std::string_view otherwise) {
  const SignalClassification* c = classification(r);
  return c != nullptr ? cell(c->*field) : cell(otherwise);
}

// A decision without a classification reports not_applicable.
std::string_view policy_participation(const DecisionRef& r) {
  const SignalClassification* c = classification(r);
  return c != nullptr ? structural_participation_text(c->structural_participation) : "not_applicable";
}

// Ids formatted while a row is written live in one buffer per column until
// the column's next row; SQLite copies them when they are bound.
template <std::string (*Format)(const DecisionRef&)>
CellValue formatted(const DecisionRef& r) {
  // thread_local keeps threads from sharing a buffer. Because the template is instantiated once
  // per Format function, decision_id, event_id and source_key each get their own buffer.
  thread_local std::string text;
  text = Format(r);
  return cell(std::string_view(text));
}

// The decision id is built from the event id. It is distinct per decision because the cascade
// writes exactly one decision for each trace event.
std::string decision_id_of(const DecisionRef& r) {
  return prefixed_id(kRoleDecisionIdPrefix, r.decision->event_id.value);
}
std::string event_id_of(const DecisionRef& r) { return format_trace_event_id(r.decision->event_id); }
std::string source_key_of(const DecisionRef& r) { return format_source_key(r.decision->source_row_id); }

// placement_order indexes into this decision's own slice of placements, not into the whole
// placement table. issue_of below does the same with issue_in_decision.
const EvidenceRolePlacement& placement_of(const PlacementRef& r) {
  return decision_placements(*r.rows, *r.decision)[r.placement_order];
}
const EvidenceRoleIssue& issue_of(const IssueRef& r) { return decision_issues(*r.rows, *r.decision)[r.issue_in_decision]; }

// Placement and issue rows both rebuild their owning decision's id. Each Ref type gets one buffer,
// and assign_prefixed_id overwrites that buffer on every row.
template <class Ref>
CellValue owning_decision_id(const Ref& r) {
  thread_local std::string text;
  assign_prefixed_id(text, kRoleDecisionIdPrefix, r.decision->event_id.value);
  return cell(std::string_view(text));
}

}  // namespace

// This fixed text is written into every policy row's config_override_contract column, whatever
// overrides the run actually used.
const std::string_view kConfigOverrideContract =
    "legacy flags: explicit --classification-rules replaces environment/default; --extend-classification-rules is "
    "applied afterward; repeatable --classification-rule-override entries overwrite typed rule fields last; "
    "alternatively --rules-config uses explicit staged extend/override/replace modes and cannot be mixed with legacy "
    "flags";

// Enum-typed policy fields are turned into text through the *_text helpers. Every other column is
// copied straight from SignalPolicyMetadata.
const ColumnList<SignalPolicyMetadata>& evidence_role_policy_columns() {
  using Row = SignalPolicyMetadata;
  static const ColumnList<Row> list{"quillmoth_evidence_role_policy", kInsertFailure,
      {field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::manifest_schema>(text("manifest_schema")), field<&Row::manifest_sha256>(text("manifest_sha256")),
       field<&Row::provider_scopes>(text("provider_scopes")),
       derived<Row>(text("fallback_identity_role"),
                    [](const Row& p) { return cell(signal_role_text(p.fallback_identity_role)); }),
       derived<Row>(text("fallback_cost_treatment"),
                    [](const Row& p) { return cell(cost_treatment_text(p.fallback_cost_treatment)); }),
       derived<Row>(text("fallback_context_treatment"),
                    [](const Row& p) { return cell(context_treatment_text(p.fallback_context_treatment)); }),
       derived<Row>(text("fallback_provenance_treatment"),
                    [](const Row& p) { return cell(provenance_treatment_text(p.fallback_provenance_treatment)); }),
       derived<Row>(text("missing_evidence_behavior"),
                    [](const Row& p) { return cell(missing_evidence_behavior_text(p.missing_evidence_behavior)); }),
       field<&Row::input_format>(text("input_format")), field<&Row::input_sources>(text("input_sources")),
       field<&Row::effective_config_sha256>(text("effective_config_sha256")),
       field<&Row::config_overrides>(text("config_overrides")),
       derived<Row>(text("config_override_contract"), [](const Row&) { return cell(kConfigOverrideContract); })},
      TextBinding::copy, {"policy_id"}};
  return list;
}

// Every column is a direct field, so a rule row mirrors EvidenceRoleRuleRow in this column order.
const ColumnList<EvidenceRoleRuleRow>& evidence_role_rule_columns() {
  using Row = EvidenceRoleRuleRow;
  static const ColumnList<Row> list{"quillmoth_evidence_role_rule", kInsertFailure,
      {field<&Row::policy_id>(text("policy_id")), field<&Row::rule_id>(text("rule_id")),
       field<&Row::rule_class>(text("rule_class")), field<&Row::priority>(integer("priority")),
       field<&Row::declaration_order>(integer("declaration_order")),
       field<&Row::provider_scope>(text("provider_scope")), field<&Row::source_domain>(text("source_domain")),
       field<&Row::match_field>(text("match_field")), field<&Row::match_kind>(text("match_kind")),
       field<&Row::pattern>(text("pattern")), field<&Row::role>(text("role")),
       field<&Row::required_fields>(text("required_fields")),
       field<&Row::structural_participation>(text("structural_participation")),
       field<&Row::cost_treatment>(text("cost_treatment")), field<&Row::context_treatment>(text("context_treatment")),
       field<&Row::provenance_treatment>(text("provenance_treatment")),
       field<&Row::missing_evidence_behavior>(text("missing_evidence_behavior")),
       field<&Row::concrete_identity_behavior>(text("concrete_identity_behavior")), field<&Row::note>(text("note")),
       field<&Row::source_line>(integer("source_line"))},
      TextBinding::copy, {"policy_id", "rule_id"}};
  return list;
}

// A decision row draws its values from two places. The bundle supplies db_idx, the policy identity
// and the source table names shared by all its decisions, and the decision supplies everything
// tied to its event. Text that has to be formatted goes through the per-column buffers, because
// this list binds with TextBinding::borrow.
const ColumnList<EvidenceRoleDecisionRef>& evidence_role_decision_columns() {
  using Row = DecisionRef;
  static const ColumnList<Row> list{"quillmoth_evidence_role_decision", kInsertFailure,
      {derived<Row>(text("decision_id"), &formatted<&decision_id_of>),
       derived<Row>(integer("db_idx"), [](const Row& r) { return cell(r.rows->db_idx); }),
       derived<Row>(integer("device_id"), [](const Row& r) { return cell(r.decision->device_id); }),
       derived<Row>(integer_or_null("task_id"),
                    [](const Row& r) {
                      // An invalid TaskId, which marks an event without a task, becomes SQL NULL
                      // through the empty CellValue.
                      const TaskId task = r.decision->task_id;
                      return task.valid() ? cell(task.value) : CellValue{};
                    }),
       derived<Row>(text("event_id"), &formatted<&event_id_of>),
       derived<Row>(integer("source_ref_id"), [](const Row& r) { return cell(r.decision->source_ref_id.value); }),
       derived<Row>(text("source_domain"),
                    [](const Row& r) { return cell(evidence_source_domain_text(r.decision->source_domain)); }),
       derived<Row>(text("input_provider_scope"),
                    [](const Row& r) {
                      // This uses the same bound check as classification(). Without a
                      // classification, the provider scope is reported as any.
                      const std::uint32_t index = r.decision->classification;
                      return index < r.rows->classifications.size()
                                 ? cell(r.rows->classifications[index].input_provider_scope)
                                 : cell("any");
                    }),
       derived<Row>(text("policy_id"), [](const Row& r) { return cell(r.rows->policy_id); }),
       derived<Row>(text("policy_version"), [](const Row& r) { return cell(r.rows->policy_version); }),
       derived<Row>(text("manifest_sha256"), [](const Row& r) { return cell(r.rows->manifest_sha256); }),
       derived<Row>(text_or_null("policy_role"),
                    [](const Row& r) {
                      // policy_role is NULL without a classification, while final_role is always
                      // filled. A system rule's role therefore shows in final_role, and the
                      // policy's own verdict stays visible in policy_role.
                      const SignalClassification* c = classification(r);
                      return c != nullptr ? cell(signal_role_text(c->role)) : CellValue{};
                    }),
       derived<Row>(text("final_role"), [](const Row& r) { return cell(evidence_role_text(r.decision->final_role)); }),
       derived<Row>(text("rule_id"), [](const Row& r) { return cell(decision_rule_id(*r.rows, *r.decision)); }),
       derived<Row>(text("rule_class"),
                    [](const Row& r) {
                      // A system rule's own class wins. Otherwise the class is positive_policy
                      // when the policy matched a rule, and fallback when it did not or when there
                      // is no classification.
                      if (const SystemEvidenceRule* system = system_rule(r)) return cell(system->rule_class);
                      const SignalClassification* c = classification(r);
                      return cell(c != nullptr && c->matched_rule ? "positive_policy" : "fallback");
                    }),
       derived<Row>(integer("matched_rule"),
                    [](const Row& r) {
                      // True for any system rule, and for a classification that matched a policy
                      // rule.
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) != nullptr || (c != nullptr && c->matched_rule));
                    }),
       derived<Row>(integer("priority"),
                    [](const Row& r) {
                      // priority and declaration_order come from the policy only when no system
                      // rule applied and a classification exists. Otherwise both are 0, so
                      // task-less events and system-rule decisions all report 0.
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) == nullptr && c != nullptr ? c->priority : 0);
                    }),
       derived<Row>(integer("declaration_order"),
                    [](const Row& r) {
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) == nullptr && c != nullptr
                                      ? static_cast<std::int64_t>(c->declaration_order)
                                      : std::int64_t{0});
                    }),
       derived<Row>(text("policy_structural_participation"), [](const Row& r) { return cell(policy_participation(r)); }),
       derived<Row>(text("effective_structural_participation"),
                    [](const Row& r) {
                      // A system rule carries its own structural participation. Otherwise the
                      // policy's value is used, or not_applicable when the decision has no
                      // classification.
                      const SystemEvidenceRule* system = system_rule(r);
                      return cell(system != nullptr ? system->structural_participation : policy_participation(r));
                    }),
       derived<Row>(text("support_state"), [](const Row& r) { return cell(decision_support_state(*r.rows, *r.decision)); }),
       derived<Row>(text("reason_code"), [](const Row& r) { return cell(decision_reason_code(*r.rows, *r.decision)); }),
       derived<Row>(text("available_fields"),
                    [](const Row& r) {
                      // Without a task, the only available fields reported are provider_scope and
                      // source_domain.
                      return classified_text(r, &SignalClassification::available_fields, "provider_scope,source_domain");
                    }),
       derived<Row>(text("required_fields"),
                    [](const Row& r) {
                      // required_fields prefers the system rule's list. The two missing-* columns
                      // come only from the classification, and they are empty text when there is
                      // none, even under a system rule.
                      const SystemEvidenceRule* system = system_rule(r);
                      return system != nullptr ? cell(system->required_fields)
                                               : classified_text(r, &SignalClassification::required_fields, "");
                    }),
       derived<Row>(text("missing_required_fields"),
                    [](const Row& r) { return classified_text(r, &SignalClassification::missing_required_fields, ""); }),
       derived<Row>(text("missing_capability_rule_ids"),
                    [](const Row& r) {
                      return classified_text(r, &SignalClassification::missing_capability_rule_ids, "");
                    }),
       derived<Row>(text("cost_treatment"),
                    [](const Row& r) {
                      // The cost, context and provenance treatments use the policy's values only
                      // when no system rule applied. Otherwise they default to
                      // retained_for_attribution for cost and retained for context and provenance.
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) == nullptr && c != nullptr ? cost_treatment_text(c->cost_treatment)
                                                                            : "retained_for_attribution");
                    }),
       derived<Row>(text("context_treatment"),
                    [](const Row& r) {
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) == nullptr && c != nullptr
                                      ? context_treatment_text(c->context_treatment)
                                      : "retained");
                    }),
       derived<Row>(text("provenance_treatment"),
                    [](const Row& r) {
                      const SignalClassification* c = classification(r);
                      return cell(system_rule(r) == nullptr && c != nullptr
                                      ? provenance_treatment_text(c->provenance_treatment)
                                      : "retained");
                    }),
       derived<Row>(text("source_table"),
                    [](const Row& r) { return cell(r.rows->source_tables.at(r.decision->source_ref_id.value)); }),
       derived<Row>(text("source_key"), &formatted<&source_key_of>),
       derived<Row>(integer("start_ns"), [](const Row& r) { return cell(r.decision->start_ns); }),
       derived<Row>(integer("end_ns"), [](const Row& r) { return cell(r.decision->end_ns); }),
       derived<Row>(integer("duration_ns"),
                    [](const Row& r) { return cell(clipped_duration_ns(r.decision->start_ns, r.decision->end_ns)); })},
      TextBinding::borrow, {"decision_id"}};
  return list;
}

// There is one row per placement, identified by the owning decision id together with
// placement_order, its position within that decision's placements.
const ColumnList<EvidenceRolePlacementRef>& evidence_role_placement_columns() {
  using Row = PlacementRef;
  static const ColumnList<Row> list{"quillmoth_evidence_role_placement", kInsertFailure,
      {derived<Row>(text("decision_id"), &owning_decision_id<Row>),
       derived<Row>(integer("placement_order"), [](const Row& r) { return cell(r.placement_order); }),
       derived<Row>(text("placement_kind"),
                    [](const Row& r) { return cell(evidence_placement_kind_text(placement_of(r).kind)); }),
       derived<Row>(text("placement_id"),
                    [](const Row& r) {
                      // The id text is kept in this column's own thread-local buffer, because the
                      // borrowed view must still be valid when the row is bound.
                      thread_local std::string text;
                      text = placement_id_text(*r.rows, placement_of(r));
                      return cell(std::string_view(text));
                    }),
       derived<Row>(text_or_null("owner_id"),
                    [](const Row& r) {
                      // An empty owner text is stored as NULL through NullRule::empty_text.
                      thread_local std::string text;
                      text = placement_owner_text(*r.rows, placement_of(r));
                      return cell(std::string_view(text));
                    },
                    NullRule::empty_text),
       derived<Row>(text("relation_name"),
                    [](const Row& r) { return cell(placement_relation_name(placement_of(r).kind)); }),
       derived<Row>(text("support_state"), [](const Row&) { return cell("supported"); }),
       derived<Row>(text("reason_code"), [](const Row& r) { return cell(placement_reason_text(placement_of(r))); })},
      TextBinding::borrow, {"decision_id", "placement_order"}};
  return list;
}

const ColumnList<ReplayUnitAnchorRow>& replay_unit_anchor_columns() {
  using Row = ReplayUnitAnchorRow;
  static const ColumnList<Row> list{"quillmoth_replay_unit_anchor", kInsertFailure,
      {field<&Row::replay_unit_id>(text("replay_unit_id")), field<&Row::anchor_id>(text("anchor_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id"))},
      TextBinding::copy, {"replay_unit_id", "anchor_id", "db_idx", "device_id"}};
  return list;
}

// All fields are copied straight from the row. An empty replay_unit_id is stored as NULL.
const ColumnList<SidecarProtectedIntervalRow>& protected_interval_columns() {
  using Row = SidecarProtectedIntervalRow;
  static const ColumnList<Row> list{"quillmoth_protected_interval", kInsertFailure,
      {field<&Row::protected_interval_id>(text("protected_interval_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::kind>(text("kind")),
       field<&Row::boundary_policy>(text("boundary_policy")), field<&Row::first_anchor_id>(text("first_anchor_id")),
       field<&Row::last_anchor_id>(text("last_anchor_id")),
       field<&Row::replay_unit_id>(text_or_null("replay_unit_id"), NullRule::empty_text),
       field<&Row::evidence_source_ref_id>(integer("evidence_source_ref_id")),
       field<&Row::start_ns>(integer("start_ns")), field<&Row::end_ns>(integer("end_ns")),
       field<&Row::support_state>(text("support_state")), field<&Row::reason_code>(text("reason_code"))},
      TextBinding::copy, {"protected_interval_id"}};
  return list;
}

const ColumnList<EvidenceRoleIssueRef>& evidence_role_issue_columns() {
  using Row = IssueRef;
  static const ColumnList<Row> list{"quillmoth_evidence_role_issue", kInsertFailure,
      {derived<Row>(text("issue_id"),
                    [](const Row& r) {
                      // issue_id numbers issues by issue_number. The code, support state and
                      // related ids are looked up through issue_in_decision within the decision's
                      // own issues.
                      thread_local std::string text;
                      assign_prefixed_id(text, kRoleIssueIdPrefix, r.issue_number);
                      return cell(std::string_view(text));
                    }),
       derived<Row>(text("decision_id"), &owning_decision_id<Row>),
       derived<Row>(text("code"), [](const Row& r) { return cell(evidence_issue_code_text(issue_of(r).code)); }),
       derived<Row>(text("support_state"),
                    [](const Row& r) { return cell(issue_support_state(*r.rows, *r.decision, issue_of(r))); }),
       derived<Row>(text("related_ids"),
                    [](const Row& r) {
                      // The related ids are the comma-joined id list the cascade stored when it
                      // raised the issue, or empty when it stored none.
                      thread_local std::string text;
                      text = issue_related_ids(*r.rows, *r.decision, issue_of(r));
                      return cell(std::string_view(text));
                    })},
      TextBinding::borrow, {"issue_id"}};
  return list;
}

}  // namespace quillmoth
