#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// The role a device task plays in the run's structure.
enum class SignalRole : std::uint32_t { anchor = 0, auxiliary = 1, transparent = 2, unknown_anchor = 3 };
// The observation field a rule's pattern is matched against.
// operator_ stands for the field "operator" (a C++ keyword).
enum class SignalField : std::uint32_t { task_type = 0, blob = 1, operator_ = 2 };
enum class SignalMatchKind : std::uint32_t { exact = 0, contains = 1 };
enum class StructuralParticipation : std::uint32_t { identity = 0, excluded = 1 };
enum class CostTreatment : std::uint32_t { retained_for_attribution = 0, retained_as_evidence = 1 };
enum class ContextTreatment : std::uint32_t { retained = 0 };
enum class ProvenanceTreatment : std::uint32_t { retained = 0 };
enum class MissingEvidenceBehavior : std::uint32_t { continue_or_fallback = 0 };
// defer_to_identity_rules: the rule stands back for tasks that carry
// operator-level names, so the names decide their identity.
enum class ConcreteIdentityBehavior : std::uint32_t { apply = 0, defer_to_identity_rules = 1 };

std::string_view signal_role_text(SignalRole role);
std::string_view signal_field_text(SignalField field);
std::string_view signal_match_kind_text(SignalMatchKind match);
std::string_view structural_participation_text(StructuralParticipation participation);
std::string_view cost_treatment_text(CostTreatment treatment);
std::string_view context_treatment_text(ContextTreatment treatment);
std::string_view provenance_treatment_text(ProvenanceTreatment treatment);
std::string_view missing_evidence_behavior_text(MissingEvidenceBehavior behavior);
std::string_view concrete_identity_behavior_text(ConcreteIdentityBehavior behavior);

inline constexpr const char* kSignalPolicyManifestSchema = "quillmoth.evidence-role-policy/v1";

// One classification rule; the first sixteen fields are the manifest's
// columns.
struct SignalRule {
  std::string rule_id;
  std::int32_t priority = 0;
  std::string provider_scope;  // "any", "ascend", "cuda" or "hygon"
  std::string source_domain;   // "task"
  SignalField field = SignalField::task_type;
  SignalMatchKind match = SignalMatchKind::exact;
  std::string pattern;
  SignalRole role = SignalRole::anchor;
  std::string required_fields;  // comma list of observation field names
  StructuralParticipation structural_participation = StructuralParticipation::identity;
  CostTreatment cost_treatment = CostTreatment::retained_for_attribution;
  ContextTreatment context_treatment = ContextTreatment::retained;
  ProvenanceTreatment provenance_treatment = ProvenanceTreatment::retained;
  MissingEvidenceBehavior missing_evidence_behavior = MissingEvidenceBehavior::continue_or_fallback;
  ConcreteIdentityBehavior concrete_identity_behavior = ConcreteIdentityBehavior::apply;
  std::string note;
  std::uint64_t source_line = 0;
  std::uint64_t declaration_order = 0;
};

struct SignalPolicyMetadata {
  std::string manifest_schema;
  std::string policy_id;
  std::string policy_version;
  std::string provider_scopes;
  SignalRole fallback_identity_role = SignalRole::unknown_anchor;
  CostTreatment fallback_cost_treatment = CostTreatment::retained_for_attribution;
  ContextTreatment fallback_context_treatment = ContextTreatment::retained;
  ProvenanceTreatment fallback_provenance_treatment = ProvenanceTreatment::retained;
  MissingEvidenceBehavior missing_evidence_behavior = MissingEvidenceBehavior::continue_or_fallback;
  std::string manifest_sha256;
  std::string input_format = "flat_tsv";
  std::string input_sources;
  std::string effective_config_sha256;
  std::string config_overrides;
};

// A validated classification ruleset: its metadata and its rules in
// classification order (priority descending, then declaration order). An
// empty policy_id marks a policy that was never loaded.
struct SignalPolicy : SignalPolicyMetadata {
  std::vector<SignalRule> rules;
};

// The one way to a usable policy: checks the metadata and every rule (first
// failure reported, as std::invalid_argument naming the rule's line), then
// sorts the rules stably into classification order.
SignalPolicy build_signal_policy(SignalPolicyMetadata metadata, std::vector<SignalRule> rules);
void validate_signal_policy_metadata(const SignalPolicyMetadata& metadata);

// Two rules whose keys are equal would race for the same observations:
// domain, scope, field, match, normalised pattern and priority, one a line.
std::string signal_rule_precedence_key(const SignalRule& rule);

// Identifier form of a task type: ASCII letters and digits upper-cased,
// everything else "_", runs of "_" folded to one ("aclnn-MatMul" gives
// "ACLNN_MATMUL", "__init__" gives "_INIT_").
std::string normalize_signal_identifier(std::string_view text);
// The same, appended to `out` (which may already hold text).
void append_signal_identifier(std::string_view text, std::string& out);

// True for the provider scopes a policy or rule may name.
bool is_signal_provider_scope(std::string_view scope);

}  // namespace quillmoth
