/*
 * Reads, validates and merges structural-symbol manifests. parse_structural_symbol_manifest scans
 * the lines once, taking policy_id and policy_version from prefixed comments wherever they occur.
 * It requires the header as the first content row and turns each later row into a rule with
 * parse_symbol_rule_line. Each manifest, parsed or merged, is built through the
 * StructuralSymbolManifest constructor, which rejects a missing id or version, runs
 * validate_structural_symbol_rules and then orders rules by descending priority.
 * extend_structural_symbol_manifest reuses that constructor, so a merged manifest must meet the
 * same rules as a single file.
 */
#include "rules/structural_symbol_manifest.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "model/sha256.hpp"
#include "rules/default_manifest_search.hpp"
#include "rules/policy_file.hpp"
#include "rules/rule_text.hpp"

namespace quillmoth {

namespace {

std::string line_text(std::uint64_t line) { return std::to_string(line); }

// A decorated-kernel rule must match every ascend task with '*' and map it to "{kernel_base}";
// scope and domain are compared case-sensitively here, unlike in the precedence key.
bool is_valid_decorated_kernel_rule(const StructuralSymbolRule& rule) {
  return rule.source_domain == "task" && rule.provider_scope == "ascend" && rule.pattern == "*" &&
         rule.structural_symbol == kKernelBaseSymbol;
}

// What makes two rules equally precedent: everything that decides whether
// and when a rule matches, with scope and pattern compared case-blind.
using PrecedenceKey = std::tuple<std::string, std::string, SymbolRuleField, SymbolMatchMode, std::int32_t, std::string>;

// Lowercasing makes "Ascend"/"HCOM_" and "ascend"/"hcom_" one key, so such a pair conflicts even
// with different ids or symbols; rule_id, structural_symbol and note are left out.
PrecedenceKey precedence_key(const StructuralSymbolRule& rule) {
  return {ascii_lower(rule.provider_scope), rule.source_domain, rule.field, rule.match, rule.priority,
          ascii_lower(rule.pattern)};
}

const std::vector<std::string>& header() { return policy_rule_fields(kSymbolNormalizationPolicyKind); }

// Prefixes must match exactly, with one space after '#', so "#policy_id=x" is an ordinary comment.
constexpr std::string_view kPolicyIdPrefix = "# policy_id=";
constexpr std::string_view kPolicyVersionPrefix = "# policy_version=";

// One rule row:
//   100<TAB>ascend.comm.hcom-allreduce<TAB>ascend<TAB>communication<TAB>any_identity<TAB>contains_ci<TAB>...
StructuralSymbolRule parse_symbol_rule_line(const std::vector<std::string>& fields, const PolicySource& source,
                                            std::uint64_t line) {
  const std::string at_line = line_text(line);
  // The column count must equal the header's.
  if (fields.size() != header().size()) {
    throw std::invalid_argument("structural-symbol rule at line " + at_line +
                                " must contain nine tab-separated fields");
  }
  StructuralSymbolRule rule;
  // Only priority, field and match are checked here; empty text columns pass and are caught by
  // validate_structural_symbol_rules.
  const std::optional<std::int32_t> priority = parse_manifest_int32(fields[0]);
  if (!priority) throw std::invalid_argument("invalid structural-symbol priority at line " + at_line);
  rule.priority = *priority;
  rule.rule_id = fields[1];
  rule.provider_scope = fields[2];
  rule.source_domain = fields[3];
  const std::optional<SymbolRuleField> field = symbol_rule_field_from_text(fields[4]);
  if (!field) throw std::invalid_argument("unknown structural-symbol field at line " + at_line + ": " + fields[4]);
  rule.field = *field;
  const std::optional<SymbolMatchMode> match = symbol_match_mode_from_text(fields[5]);
  if (!match) throw std::invalid_argument("unknown structural-symbol match at line " + at_line + ": " + fields[5]);
  rule.match = *match;
  rule.pattern = fields[6];
  rule.structural_symbol = fields[7];
  rule.note = fields[8];
  // rule_origin_sha256 is filled in by the caller once the whole file is read.
  rule.rule_origin = source.source_path;
  rule.source_line = line;
  return rule;
}

}  // namespace

// enum_word returns the given fallback word for a value missing from the table.
std::string_view symbol_rule_field_text(SymbolRuleField field) {
  return enum_word(kSymbolRuleFieldWords, field, "selected");
}

std::string_view symbol_match_mode_text(SymbolMatchMode match) {
  return enum_word(kSymbolMatchModeWords, match, "exact");
}

std::optional<SymbolRuleField> symbol_rule_field_from_text(std::string_view text) {
  return enum_from_word(kSymbolRuleFieldWords, text);
}

std::optional<SymbolMatchMode> symbol_match_mode_from_text(std::string_view text) {
  return enum_from_word(kSymbolMatchModeWords, text);
}

// Checks run per rule in a fixed order (empty fields, domain, decorated-kernel shape, id,
// precedence), so the reported fault is the first one in the first bad rule.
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
    // insert reports false in second when the id is already present.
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
  // parse_structural_symbol_manifest passes the comment values through unchecked, so a file
  // without them fails here.
  if (policy_id.empty() || policy_version.empty()) {
    throw std::invalid_argument("structural-symbol manifest requires policy_id and policy_version");
  }
  // Validation runs before sorting, so errors follow the order given.
  validate_structural_symbol_rules(rules);
  // stable_sort keeps equal priorities in input order: A=10, B=50, C=10 become B, A, C.
  std::stable_sort(rules.begin(), rules.end(), [](const StructuralSymbolRule& a, const StructuralSymbolRule& b) {
    return a.priority > b.priority;
  });
}

StructuralSymbolManifest parse_structural_symbol_manifest(const PolicySource& source) {
  std::string policy_id;
  std::string policy_version;
  bool header_seen = false;
  std::vector<StructuralSymbolRule> rules;
  for (std::size_t i = 0; i < source.lines.size(); ++i) {
    const std::string trimmed = trim_whitespace(source.lines[i]);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '#') {
      // "# policy_id=default-symbols"; a later line replaces an earlier one.
      if (trimmed.starts_with(kPolicyIdPrefix)) policy_id = trim_whitespace(trimmed.substr(kPolicyIdPrefix.size()));
      if (trimmed.starts_with(kPolicyVersionPrefix)) {
        policy_version = trim_whitespace(trimmed.substr(kPolicyVersionPrefix.size()));
      }
      continue;
    }
    const std::uint64_t line = source.line_numbers[i];
    const std::vector<std::string> fields = split_manifest_fields(source.lines[i]);
    // The first non-comment row must be exactly the header; a rule row before it is rejected.
    if (!header_seen) {
      if (fields != header()) {
        throw std::invalid_argument("invalid structural-symbol manifest header at line " + line_text(line));
      }
      header_seen = true;
      continue;
    }
    rules.push_back(parse_symbol_rule_line(fields, source, line));
  }
  if (!header_seen) {
    throw std::invalid_argument("structural-symbol normalization manifest is empty: " + source.source_path);
  }
  // Each rule gets the file's digest alongside the path set in parse_symbol_rule_line.
  for (StructuralSymbolRule& rule : rules) rule.rule_origin_sha256 = source.sha256;
  return StructuralSymbolManifest(std::move(policy_id), std::move(policy_version), source.source_path, source.sha256,
                                  std::move(rules));
}

StructuralSymbolManifest load_structural_symbol_manifest(const std::string& path) {
  return parse_structural_symbol_manifest(load_policy_file(path, kSymbolNormalizationPolicyKind));
}

StructuralSymbolManifest load_default_structural_symbol_manifest(const std::string& invocation_path) {
  return load_structural_symbol_manifest(find_default_manifest(
      "QUILLMOTH_SYMBOL_RULES", "default_structural_symbol_rules.yaml",
      "default structural-symbol manifest not found; set QUILLMOTH_SYMBOL_RULES or pass --symbol-rules",
      invocation_path));
}

// Both inputs' rules are revalidated together, so a rule_id used in both, or a base and an
// extension rule with equal precedence key, throws; after the stable sort, base rules precede
// extension rules of equal priority.
StructuralSymbolManifest extend_structural_symbol_manifest(const StructuralSymbolManifest& base,
                                                           const StructuralSymbolManifest& extension) {
  std::vector<StructuralSymbolRule> rules;
  rules.reserve(base.rules.size() + extension.rules.size());
  rules.insert(rules.end(), base.rules.begin(), base.rules.end());
  rules.insert(rules.end(), extension.rules.begin(), extension.rules.end());
  // Ids "a" and "b" give "a+b", sources join with ';', and the digest is the sha256 of "<base
  // digest>:<extension digest>", not of any file.
  return StructuralSymbolManifest(base.policy_id + "+" + extension.policy_id,
                                  base.policy_version + "+" + extension.policy_version,
                                  base.source_manifest + ";" + extension.source_manifest,
                                  sha256_hex(base.manifest_sha256 + ":" + extension.manifest_sha256), std::move(rules));
}

}  // namespace quillmoth
