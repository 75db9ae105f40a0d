#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "rules/policy_file.hpp"
#include "rules/signal_policy.hpp"

namespace quillmoth {

// A classification ruleset manifest comes in two forms. The 16-column form
// carries its identity in metadata lines:
//   # policy_id=default-signal-classification
//   rule_id<TAB>priority<TAB>provider_scope<TAB>source_domain<TAB>field<TAB>match<TAB>pattern<TAB>role<TAB>
//     required_fields<TAB>structural_participation<TAB>cost_treatment<TAB>context_treatment<TAB>
//     provenance_treatment<TAB>missing_evidence_behavior<TAB>concrete_identity_behavior<TAB>note
// The older 7-column form (priority, source_domain, field, match, pattern,
// role, note) has no metadata; its identity derives from the file's digest.

inline constexpr const char* kClassificationRulesVariable = "QUILLMOTH_CLASSIFICATION_RULES";
inline constexpr const char* kDefaultClassificationRulesFile = "default_signal_classification_rules.yaml";

// Column-word readers: the exact word, case-sensitive, or an
// std::invalid_argument naming the line and the word. Overrides and metadata
// values pass line 0.
std::int32_t parse_signal_rule_priority(const std::string& text, std::uint64_t line);
SignalField parse_signal_field(const std::string& text, std::uint64_t line);
SignalMatchKind parse_signal_match_kind(const std::string& text, std::uint64_t line);
SignalRole parse_signal_role(const std::string& text, std::uint64_t line, bool accept_ignore);
StructuralParticipation parse_structural_participation(const std::string& text, std::uint64_t line);
CostTreatment parse_cost_treatment(const std::string& text, std::uint64_t line);
ContextTreatment parse_context_treatment(const std::string& text, std::uint64_t line);
ProvenanceTreatment parse_provenance_treatment(const std::string& text, std::uint64_t line);
MissingEvidenceBehavior parse_missing_evidence_behavior(const std::string& text, std::uint64_t line);
ConcreteIdentityBehavior parse_concrete_identity_behavior(const std::string& text, std::uint64_t line);

// Reads a ruleset's lines (either form) into a validated policy.
SignalPolicy parse_signal_ruleset(const PolicySource& source);

// The nine metadata lines of a 16-column manifest; `digest` becomes
// manifest_sha256 and effective_config_sha256.
SignalPolicyMetadata parse_signal_policy_metadata(const PolicySource& source, const std::string& digest);
const std::string& require_signal_policy_metadata(const std::unordered_map<std::string, std::string>& values,
                                                  const std::string& key);

SignalPolicy load_signal_ruleset(const std::string& path);

// The ruleset named by QUILLMOTH_CLASSIFICATION_RULES, or else the installed
// default file. The program passes the word it was invoked by; analyses that
// need a default on their own pass an empty text.
SignalPolicy load_default_signal_ruleset(const std::string& invocation_path);

}  // namespace quillmoth
