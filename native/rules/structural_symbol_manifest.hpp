#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enum_words.hpp"

namespace quillmoth {

struct PolicySource;

// Which observed name or names of a row a structural-symbol rule tests.
enum class SymbolRuleField : std::uint32_t {
  selected = 0,
  any_identity = 1,
  op_name = 2,
  op_type = 3,
  task_type = 4,
  compute_task_type = 5,
  comm_name = 6,
  linked_task_name = 7,
  linked_task_type = 8,
};

inline constexpr EnumWord<SymbolRuleField> kSymbolRuleFieldWords[] = {
  {SymbolRuleField::selected, "selected"},
  {SymbolRuleField::any_identity, "any_identity"},
  {SymbolRuleField::op_name, "op_name"},
  {SymbolRuleField::op_type, "op_type"},
  {SymbolRuleField::task_type, "task_type"},
  {SymbolRuleField::compute_task_type, "compute_task_type"},
  {SymbolRuleField::comm_name, "comm_name"},
  {SymbolRuleField::linked_task_name, "linked_task_name"},
  {SymbolRuleField::linked_task_type, "linked_task_type"},
};

// How a structural-symbol rule tests an observed name against its pattern.
enum class SymbolMatchMode : std::uint32_t {
  exact = 0,
  exact_any = 1,
  contains_ci = 2,
  contains_any_ci = 3,
  opaque_numeric_instance = 4,
  ascend_kernel_base_exact_any = 5,
  ascend_decorated_kernel = 6,
};

inline constexpr EnumWord<SymbolMatchMode> kSymbolMatchModeWords[] = {
  {SymbolMatchMode::exact, "exact"},
  {SymbolMatchMode::exact_any, "exact_any"},
  {SymbolMatchMode::contains_ci, "contains_ci"},
  {SymbolMatchMode::contains_any_ci, "contains_any_ci"},
  {SymbolMatchMode::opaque_numeric_instance, "opaque_numeric_instance"},
  {SymbolMatchMode::ascend_kernel_base_exact_any, "ascend_kernel_base_exact_any"},
  {SymbolMatchMode::ascend_decorated_kernel, "ascend_decorated_kernel"},
};

// Manifest words of the two enumerations; an unknown value gives "selected"
// or "exact".
std::string_view symbol_rule_field_text(SymbolRuleField field);
std::string_view symbol_match_mode_text(SymbolMatchMode match);

// The enumeration value a manifest word names (exact, case-sensitive).
std::optional<SymbolRuleField> symbol_rule_field_from_text(std::string_view text);
std::optional<SymbolMatchMode> symbol_match_mode_from_text(std::string_view text);

// One row of a structural-symbol manifest:
//   100  ascend.comm.hcom-allreduce  ascend  communication  any_identity  contains_ci  hcom_allreduce_  hcom_allReduce
struct StructuralSymbolRule {
  std::int32_t priority = 0;
  std::string rule_id;
  std::string provider_scope;  // substring of the row's source kind (any case), or "provider-neutral"
  std::string source_domain;   // "task" or "communication"
  SymbolRuleField field = SymbolRuleField::selected;
  SymbolMatchMode match = SymbolMatchMode::exact;
  std::string pattern;            // alternatives separated by "|" for the *_any modes
  std::string structural_symbol;  // "{kernel_base}" for ascend_decorated_kernel
  std::string note;
  std::string rule_origin;         // manifest file the rule was read from
  std::string rule_origin_sha256;  // digest of that file
  std::uint64_t source_line = 0;
};

inline constexpr std::string_view kProviderNeutralScope = "provider-neutral";
inline constexpr std::string_view kKernelBaseSymbol = "{kernel_base}";

// The structural symbols under which observed names are compared. A
// default-constructed manifest is the unloaded one (empty policy_id); every
// other is built by the validating constructor, whose rules are in rule
// order: priority descending, equal priorities in the order given.
struct StructuralSymbolManifest {
  std::string policy_id;
  std::string policy_version;
  std::string source_manifest;
  std::string manifest_sha256;
  std::vector<StructuralSymbolRule> rules;

  StructuralSymbolManifest() = default;
  StructuralSymbolManifest(std::string policy_id, std::string policy_version, std::string source_manifest,
                           std::string manifest_sha256, std::vector<StructuralSymbolRule> rules);
};

// Checks the rules in the order given; throws std::invalid_argument at the
// first fault (empty field, bad domain, misused ascend_decorated_kernel,
// duplicate id, two rules of equal precedence).
void validate_structural_symbol_rules(const std::vector<StructuralSymbolRule>& rules);

// Reads the lines of a "symbol_normalization" policy file.
StructuralSymbolManifest parse_structural_symbol_manifest(const PolicySource& source);

// Loads a manifest file (TAB-separated, or YAML by its extension).
StructuralSymbolManifest load_structural_symbol_manifest(const std::string& path);

// The manifest QUILLMOTH_SYMBOL_RULES names, else the first default file
// found; `invocation_path` may be empty.
StructuralSymbolManifest load_default_structural_symbol_manifest(const std::string& invocation_path);

// The base's rules followed by the extension's, validated as one manifest.
StructuralSymbolManifest extend_structural_symbol_manifest(const StructuralSymbolManifest& base,
                                                           const StructuralSymbolManifest& extension);

}  // namespace quillmoth
