/*
 * Changes a signal policy in one of two ways: by parsing RULE_ID.FIELD=VALUE overrides and setting
 * single fields of copied rules, or by appending a second policy's rules after a base's. Both
 * paths build new metadata from the base and pass it, with the rule list, to build_signal_policy.
 * The override path also hashes a sorted record of the changes and folds that digest into the
 * policy id, version and effective config digest.
 */
#include "rules/classification_overrides.hpp"

#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/sha256.hpp"
#include "rules/rule_text.hpp"
#include "rules/signal_ruleset_manifest.hpp"

namespace quillmoth {

namespace {

// Sets the named field of the rule from the override's value.
void set_rule_field(SignalRule& rule, const std::string& field, const std::string& value) {
  // Field names match exactly and case-sensitively. Text fields take the value verbatim; the rest
  // go through their parse_* function.
  if (field == "priority") {
    rule.priority = parse_signal_rule_priority(value, 0);
  } else if (field == "provider_scope") {
    rule.provider_scope = value;
  } else if (field == "source_domain") {
    rule.source_domain = value;
  } else if (field == "field") {
    rule.field = parse_signal_field(value, 0);
  } else if (field == "match") {
    rule.match = parse_signal_match_kind(value, 0);
  } else if (field == "pattern") {
    rule.pattern = value;
  } else if (field == "role") {
    rule.role = parse_signal_role(value, 0, false);
  } else if (field == "required_fields") {
    rule.required_fields = value;
  } else if (field == "structural_participation") {
    rule.structural_participation = parse_structural_participation(value, 0);
  } else if (field == "cost_treatment") {
    rule.cost_treatment = parse_cost_treatment(value, 0);
  } else if (field == "context_treatment") {
    rule.context_treatment = parse_context_treatment(value, 0);
  } else if (field == "provenance_treatment") {
    rule.provenance_treatment = parse_provenance_treatment(value, 0);
  } else if (field == "missing_evidence_behavior") {
    rule.missing_evidence_behavior = parse_missing_evidence_behavior(value, 0);
  } else if (field == "concrete_identity_behavior") {
    rule.concrete_identity_behavior = parse_concrete_identity_behavior(value, 0);
  } else if (field == "note") {
    rule.note = value;
  } else {
    throw std::invalid_argument("unsupported signal classification override field: " + field);
  }
}

}  // namespace

ClassificationOverride parse_classification_override(const std::string& text) {
  const std::size_t equals = text.find('=');
  // The dot is searched backwards from just before the first '=', so a '.' after it belongs to the
  // value. An '=' at index 0 skips the search, since equals - 1 would otherwise wrap.
  const std::size_t dot = equals == std::string::npos || equals == 0 ? std::string::npos : text.rfind('.', equals - 1);
  // Rejects a missing '=', a missing dot, and an empty rule id, field or value; in "r.f=" equals
  // is 3, and equals + 1 equals the size.
  if (equals == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= equals ||
      equals + 1 >= text.size()) {
    throw std::invalid_argument("classification override must be RULE_ID.FIELD=VALUE: " + text);
  }
  // For "a.b.role=x=y", equals is 8 and dot is 3, giving rule "a.b", field "role" and value "x=y".
  return {text.substr(0, dot), text.substr(dot + 1, equals - dot - 1), text.substr(equals + 1)};
}

SignalPolicy apply_classification_overrides(const SignalPolicy& base,
                                            const std::vector<ClassificationOverride>& overrides) {
  if (overrides.empty()) return base;
  std::vector<SignalRule> rules = base.rules;
  std::unordered_map<std::string, std::size_t> position_of_rule;
  position_of_rule.reserve(rules.size());
  // When the base repeats a rule id, emplace keeps the first index, so an override changes only
  // the first rule with that id.
  for (std::size_t i = 0; i < rules.size(); ++i) position_of_rule.emplace(rules[i].rule_id, i);

  // Keyed by (rule id, field) so the record text has one order whatever the
  // command-line order was.
  std::map<std::pair<std::string, std::string>, std::string> applied;
  for (const ClassificationOverride& change : overrides) {
    const auto found = position_of_rule.find(change.rule_id);
    if (found == position_of_rule.end()) {
      throw std::invalid_argument("classification override references unknown rule_id: " + change.rule_id);
    }
    // Recording the pair first makes a repeat of the same pair throw before it touches the rule.
    // Changes go only to the local copy, so any throw leaves base unchanged.
    if (!applied.emplace(std::make_pair(change.rule_id, change.field), change.value).second) {
      throw std::invalid_argument("duplicate classification override: " + change.rule_id + "." + change.field);
    }
    set_rule_field(rules[found->second], change.field, change.value);
  }

  std::string record;
  // The map iterates in (rule id, field) order, so overrides given as b.note=x then a.priority=1
  // are recorded as "a.priority=1;b.note=x".
  for (const auto& [target, value] : applied) {
    if (!record.empty()) record += ';';
    record += target.first + "." + target.second + "=" + value;
  }
  const std::string digest = sha256_hex(base.manifest_sha256 + "\n" + record);

  SignalPolicyMetadata metadata = base;
  metadata.policy_id += "+config-override:" + digest_prefix(digest);
  metadata.policy_version += "+config:" + digest_prefix(digest);
  metadata.effective_config_sha256 = digest;
  metadata.config_overrides = record;
  return build_signal_policy(std::move(metadata), std::move(rules));
}

SignalPolicy extend_signal_policy(const SignalPolicy& base, const SignalPolicy& extension) {
  std::vector<SignalRule> rules;
  rules.reserve(base.rules.size() + extension.rules.size());
  rules.insert(rules.end(), base.rules.begin(), base.rules.end());
  for (std::size_t i = 0; i < extension.rules.size(); ++i) {
    rules.push_back(extension.rules[i]);
    // Extension rules are renumbered to follow the base: with 5 base rules, the extension's first
    // rule gets declaration order 5.
    rules.back().declaration_order = base.rules.size() + i;
  }

  SignalPolicyMetadata metadata = base;
  metadata.policy_id = base.policy_id + "+" + extension.policy_id;
  metadata.policy_version = base.policy_version + "+" + extension.policy_version;
  metadata.provider_scopes = base.provider_scopes + "," + extension.provider_scopes;
  metadata.manifest_sha256 = sha256_hex(base.manifest_sha256 + "\n" + extension.manifest_sha256);
  // The effective config digest is reset to the joined manifest digest rather than carried over
  // from either input.
  metadata.effective_config_sha256 = metadata.manifest_sha256;
  if (base.input_format != extension.input_format) metadata.input_format = "composite";
  metadata.input_sources = base.input_sources + ";" + extension.input_sources;
  return build_signal_policy(std::move(metadata), std::move(rules));
}

}  // namespace quillmoth
