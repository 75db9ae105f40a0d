/*
 * Test helpers for rule tests. A guard clears the rule-file environment variables. Builders
 * produce YAML for the classification, symbol-normalization and event-reconciliation sections of
 * an analysis rules file: each section is a top-level key with a mode line, metadata, and rule
 * lines indented four spaces. policy_file reshapes such a section into a standalone policy file,
 * so the same rule text serves both the single-file road and the legacy road.
 */
#pragma once

#include <string>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

// Clears the three rule-file environment variables for the object's
// lifetime, so the default policies come from the installed default files.
struct DefaultRuleFilesOnly {
  // A null value clears the variable, and the guard's lifetime bounds the change.
  ScopedEnvironmentVariable classification{"QUILLMOTH_CLASSIFICATION_RULES", nullptr};
  ScopedEnvironmentVariable symbols{"QUILLMOTH_SYMBOL_RULES", nullptr};
  ScopedEnvironmentVariable reconciliation{"QUILLMOTH_EVENT_RECONCILIATION_RULES", nullptr};
};

// Policy sections of an analysis rules file, each a top-level key with its
// mode, metadata and the given rule lines.
namespace rule_yaml {

inline std::string classification_rule(const std::string& id, const std::string& pattern,
                                       const std::string& priority = "5", const std::string& scope = "any",
                                       const std::string& role = "auxiliary") {
  // The role "anchor" sets structural participation to identity and cost to
  // retained_for_attribution. Any other role gets excluded and retained_as_evidence.
  const bool anchor = role == "anchor";
  return "    - {rule_id: " + id + ", priority: " + priority + ", provider_scope: " + scope +
         ", source_domain: task, field: task_type, match: exact, pattern: " + pattern + ", role: " + role +
         ", required_fields: task_type, structural_participation: " + (anchor ? "identity" : "excluded") +
         ", cost_treatment: " + (anchor ? "retained_for_attribution" : "retained_as_evidence") +
         ", context_treatment: retained, provenance_treatment: retained, missing_evidence_behavior: "
         "continue_or_fallback, concrete_identity_behavior: apply}\n";
}

inline std::string classification_section(const std::string& mode, const std::string& rules,
                                          const std::string& policy_id = "test-cls") {
  // The legacy tests pass an empty mode. policy_file drops the mode line in any case.
  return "classification:\n  mode: " + mode +
         "\n  metadata:\n    manifest_schema: quillmoth.evidence-role-policy/v1\n    policy_id: " + policy_id +
         "\n"
         "    policy_version: \"2\"\n    provider_scopes: any\n    fallback_identity_role: unknown_anchor\n"
         "    fallback_cost_treatment: retained_for_attribution\n    fallback_context_treatment: retained\n"
         "    fallback_provenance_treatment: retained\n    missing_evidence_behavior: continue_or_fallback\n"
         "  rules:\n" +
         rules;
}

inline std::string symbol_rule(const std::string& id, const std::string& pattern) {
  return "    - {priority: 10, rule_id: " + id +
         ", provider_scope: provider-neutral, source_domain: task, field: op_type, match: exact, pattern: " +
         pattern + ", structural_symbol: Foo}\n";
}

inline std::string symbol_section(const std::string& mode, const std::string& rules,
                                  const std::string& policy_id = "test-sym") {
  // The metadata is written as one flow mapping, so policy_file lifts it as the single line
  // "metadata: {...}".
  return "symbol_normalization:\n  mode: " + mode + "\n  metadata: {policy_id: " + policy_id +
         ", policy_version: \"3\"}\n  rules:\n" + rules;
}

inline std::string reconciliation_rule(const std::string& id, const std::string& task_type) {
  return "    - {priority: 50, rule_id: " + id + ", provider_scope: ascend, source_domain: task, task_type: " +
         task_type +
         ", generic_context_id: 4294967295, concrete_context_id: 0, min_contained_fraction: 0.9, identity_policy: "
         "'same_source_ref,device,stream,raw_task_id,raw_connection_id'}\n";
}

inline std::string reconciliation_section(const std::string& mode, const std::string& rules,
                                          const std::string& schema = "quillmoth.event-reconciliation-policy/v2",
                                          const std::string& policy_id = "test-rec") {
  return "event_reconciliation:\n  mode: " + mode + "\n  metadata:\n    manifest_schema: " + schema +
         "\n    policy_id: " + policy_id + "\n    policy_version: \"4\"\n    unmatched_behavior: independent\n  rules:\n" +
         rules;
}

// The same policy as a rule policy file of its own ("quillmoth-policy-v1"):
// the section's metadata and rules one level up, under the section's kind.
inline std::string policy_file(const std::string& section) {
  const std::size_t first_line_end = section.find('\n');
  // The kind is the first line without its trailing colon. "classification:" gives
  // "classification", which is why the length is first_line_end - 1.
  std::string text = "schema: quillmoth-policy-v1\nkind: " + section.substr(0, first_line_end - 1) + "\n";
  // Skips the mode line, so the copy starts at the metadata line.
  const std::size_t body = section.find('\n', first_line_end + 1) + 1;  // after the mode line
  for (std::size_t at = body; at < section.size();) {
    const std::size_t end = section.find('\n', at);
    // Drops the first two characters of each line, lifting it one level: "  metadata:" becomes
    // "metadata:" and "    - {...}" becomes "  - {...}". This relies on every line starting with
    // two spaces and ending in a newline, as the builders above write them.
    text += section.substr(at + 2, end - at - 2) + "\n";
    at = end + 1;
  }
  return text;
}

}  // namespace rule_yaml

}  // namespace quillmoth::testing
