#include "rules/structural_symbol_manifest.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "model/sha256.hpp"
#include "rules/ascii_case.hpp"

namespace quillmoth {

namespace {

constexpr std::array<std::string_view, 9> kFieldTexts = {
    "selected",          "any_identity", "op_name",          "op_type",          "task_type",
    "compute_task_type", "comm_name",    "linked_task_name", "linked_task_type",
};

constexpr std::array<std::string_view, 7> kMatchTexts = {
    "exact",
    "exact_any",
    "contains_ci",
    "contains_any_ci",
    "opaque_numeric_instance",
    "ascend_kernel_base_exact_any",
    "ascend_decorated_kernel",
};

template <class Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

std::string line_text(std::uint64_t line) { return std::to_string(line); }

bool is_valid_decorated_kernel_rule(const StructuralSymbolRule& rule) {
  return rule.source_domain == "task" && rule.provider_scope == "ascend" && rule.pattern == "*" &&
         rule.structural_symbol == kKernelBaseSymbol;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

// What makes two rules equally precedent: everything that decides whether
// and when a rule matches, with scope and pattern compared case-blind.
using PrecedenceKey = std::tuple<std::string, std::string, SymbolRuleField, SymbolMatchMode, std::int32_t, std::string>;

PrecedenceKey precedence_key(const StructuralSymbolRule& rule) {
  return {lowered(rule.provider_scope), rule.source_domain, rule.field, rule.match, rule.priority,
          lowered(rule.pattern)};
}

}  // namespace

std::string_view symbol_rule_field_text(SymbolRuleField field) {
  const auto index = static_cast<std::uint32_t>(field);
  return index < kFieldTexts.size() ? kFieldTexts[index] : kFieldTexts[0];
}

std::string_view symbol_match_mode_text(SymbolMatchMode match) {
  const auto index = static_cast<std::uint32_t>(match);
  return index < kMatchTexts.size() ? kMatchTexts[index] : kMatchTexts[0];
}

std::optional<SymbolRuleField> symbol_rule_field_from_text(std::string_view text) {
  return enum_from_text<SymbolRuleField>(kFieldTexts, text);
}

std::optional<SymbolMatchMode> symbol_match_mode_from_text(std::string_view text) {
  return enum_from_text<SymbolMatchMode>(kMatchTexts, text);
}

void validate_structural_symbol_rules(const std::vector<StructuralSymbolRule>& rules) {
  std::unordered_set<std::string> rule_ids;
  std::set<PrecedenceKey> precedences;
  rule_ids.reserve(rules.size());
  for (const StructuralSymbolRule& rule : rules) {
    const std::string line = line_text(rule.source_line);
    if (rule.rule_id.empty() || rule.provider_scope.empty() || rule.source_domain.empty() || rule.pattern.empty() ||
        rule.structural_symbol.empty()) {
      throw std::invalid_argument("structural-symbol rule has an empty required field at line " + line);
    }
    if (rule.source_domain != "task" && rule.source_domain != "communication") {
      throw std::invalid_argument("unsupported structural-symbol source_domain at line " + line + ": " +
                                  rule.source_domain);
    }
    if (rule.match == SymbolMatchMode::ascend_decorated_kernel && !is_valid_decorated_kernel_rule(rule)) {
      throw std::invalid_argument(
          "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at "
          "line " +
          line);
    }
    if (!rule_ids.insert(rule.rule_id).second) {
      throw std::invalid_argument("duplicate structural-symbol rule_id: " + rule.rule_id);
    }
    if (!precedences.insert(precedence_key(rule)).second) {
      throw std::invalid_argument("conflicting structural-symbol rules with equal precedence at line " + line);
    }
  }
}

StructuralSymbolManifest::StructuralSymbolManifest(std::string policy_id_in, std::string policy_version_in,
                                                   std::string source_manifest_in, std::string manifest_sha256_in,
                                                   std::vector<StructuralSymbolRule> rules_in)
    : policy_id(std::move(policy_id_in)),
      policy_version(std::move(policy_version_in)),
      source_manifest(std::move(source_manifest_in)),
      manifest_sha256(std::move(manifest_sha256_in)),
      rules(std::move(rules_in)) {
  if (policy_id.empty() || policy_version.empty()) {
    throw std::invalid_argument("structural-symbol manifest requires policy_id and policy_version");
  }
  validate_structural_symbol_rules(rules);
  std::stable_sort(rules.begin(), rules.end(), [](const StructuralSymbolRule& a, const StructuralSymbolRule& b) {
    return a.priority > b.priority;
  });
}

StructuralSymbolManifest extend_structural_symbol_manifest(const StructuralSymbolManifest& base,
                                                           const StructuralSymbolManifest& extension) {
  std::vector<StructuralSymbolRule> rules;
  rules.reserve(base.rules.size() + extension.rules.size());
  rules.insert(rules.end(), base.rules.begin(), base.rules.end());
  rules.insert(rules.end(), extension.rules.begin(), extension.rules.end());
  return StructuralSymbolManifest(base.policy_id + "+" + extension.policy_id,
                                  base.policy_version + "+" + extension.policy_version,
                                  base.source_manifest + ";" + extension.source_manifest,
                                  sha256_hex(base.manifest_sha256 + ":" + extension.manifest_sha256),
                                  std::move(rules));
}

}  // namespace quillmoth
