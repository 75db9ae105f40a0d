/*
 * Turns a signal policy into the flat rows of the evidence-role rule table. The policy's own rules
 * come first, as positive rules. The single fallback row follows them. The fixed system rules come
 * last. Every row carries the policy's id, and enum fields are stored as their text words, so the
 * table reads without the enums. The result feeds the policy writer of the evidence-role stage.
 */
#include "evidence_roles/evidence_role_rows.hpp"
#include "evidence_roles/system_evidence_rules.hpp"

namespace quillmoth {

// Reserves room for every policy rule, the one fallback row and each system rule. All three groups
// are appended below, so the vector never has to grow.
std::vector<EvidenceRoleRuleRow> evidence_role_rule_rows(const SignalPolicy& policy) {
  std::vector<EvidenceRoleRuleRow> rows;
  rows.reserve(policy.rules.size() + 1 + system_evidence_rules().size());
  // Positive rules keep their declared order, priority and source line. Only their enum fields are
  // turned into words here, so a rule's text fields pass through unchanged.
  for (const SignalRule& rule : policy.rules) {
    rows.push_back({
        .policy_id = policy.policy_id,
        .rule_id = rule.rule_id,
        .rule_class = "positive_policy",
        .priority = rule.priority,
        .declaration_order = static_cast<std::int64_t>(rule.declaration_order),
        .provider_scope = rule.provider_scope,
        .source_domain = rule.source_domain,
        .match_field = signal_field_text(rule.field),
        .match_kind = signal_match_kind_text(rule.match),
        .pattern = rule.pattern,
        .role = signal_role_text(rule.role),
        .required_fields = rule.required_fields,
        .structural_participation = structural_participation_text(rule.structural_participation),
        .cost_treatment = cost_treatment_text(rule.cost_treatment),
        .context_treatment = context_treatment_text(rule.context_treatment),
        .provenance_treatment = provenance_treatment_text(rule.provenance_treatment),
        .missing_evidence_behavior = missing_evidence_behavior_text(rule.missing_evidence_behavior),
        .concrete_identity_behavior = concrete_identity_behavior_text(rule.concrete_identity_behavior),
        .note = rule.note,
        .source_line = static_cast<std::int64_t>(rule.source_line),
    });
  }
  // The fallback's role is the fixed unknown-first word, whatever role the
  // policy gives unmatched identities.
  rows.push_back({
      .policy_id = policy.policy_id,
      .rule_id = kFallbackSignalRuleId,
      .rule_class = "fallback",
      .declaration_order = static_cast<std::int64_t>(policy.rules.size()),
      .provider_scope = "any",
      .source_domain = "task",
      .match_field = "none",
      .match_kind = "fallback",
      .role = "unknown_anchor",
      .structural_participation = "identity",
      .cost_treatment = cost_treatment_text(policy.fallback_cost_treatment),
      .context_treatment = context_treatment_text(policy.fallback_context_treatment),
      .provenance_treatment = provenance_treatment_text(policy.fallback_provenance_treatment),
      .missing_evidence_behavior = missing_evidence_behavior_text(policy.missing_evidence_behavior),
      .concrete_identity_behavior = "apply",
      .note = "Unknown-first fallback when no supported rule admits an event",
  });
  // System rows have no priority, declaration order or source line of their own, so those members
  // keep their defaults. Their treatments are fixed words, not taken from the policy. Only the id,
  // class, role, required fields, participation and note vary from rule to rule.
  for (const SystemEvidenceRule& system : system_evidence_rules()) {
    rows.push_back({
        .policy_id = policy.policy_id,
        .rule_id = std::string(system.rule_id),
        .rule_class = system.rule_class,
        .provider_scope = "any",
        .source_domain = "system",
        .match_field = "membership",
        .match_kind = "typed",
        .role = evidence_role_text(system.role),
        .required_fields = std::string(system.required_fields),
        .structural_participation = system.structural_participation,
        .cost_treatment = "retained_for_attribution",
        .context_treatment = "retained",
        .provenance_treatment = "retained",
        .missing_evidence_behavior = "continue_or_fallback",
        .concrete_identity_behavior = "apply",
        .note = std::string(system.note),
    });
  }
  // With 3 policy rules and the seven system rules, this returns 11 rows: positives 0 to 2, the
  // fallback with declaration order 3, then the system rules.
  return rows;
}

}  // namespace quillmoth
