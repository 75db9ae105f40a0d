/*
 * Builds a run's RulePolicySet from RuleOptions. A loaded --rules-config model supplies its
 * policies directly. Otherwise each of the three policies starts from the given file or from the
 * default found through program_path, and a second file can extend it. Only classification also
 * takes command-line overrides.
 */
#include "rules_config/rule_policy_set.hpp"

#include "rules/signal_ruleset_manifest.hpp"

namespace quillmoth {

namespace {

// Overrides are parsed in command-line order and applied together after any extension, then
// cleared, so the set keeps only the merged policy.
void assemble_signal_policy(const RuleOptions& options, const std::string& program_path, RulePolicySet& set) {
  set.signal_policy = options.classification_rules_path.empty() ? load_default_signal_ruleset(program_path)
                                                                : load_signal_ruleset(options.classification_rules_path);
  if (!options.extend_classification_rules_path.empty()) {
    set.signal_policy =
        extend_signal_policy(set.signal_policy, load_signal_ruleset(options.extend_classification_rules_path));
  }
  for (const std::string& text : options.classification_rule_overrides) {
    set.classification_overrides.push_back(parse_classification_override(text));
  }
  if (!set.classification_overrides.empty()) {
    set.signal_policy = apply_classification_overrides(set.signal_policy, set.classification_overrides);
    set.classification_overrides.clear();
  }
}

}  // namespace

// Copies each policy the config holds; a config from load_analysis_rules holds all three, and any
// empty one leaves the set's field unchanged.
void apply_analysis_rules(const AnalysisRulesConfig& config, RulePolicySet& set) {
  if (config.classification) set.signal_policy = *config.classification;
  if (config.symbol_normalization) set.symbol_manifest = *config.symbol_normalization;
  if (config.event_reconciliation) set.reconciliation_policy = *config.event_reconciliation;
}

void assemble_rule_policy_set(const RuleOptions& options, const std::string& program_path, RulePolicySet& set) {
  // With a model loaded, the separate paths and overrides are never consulted.
  if (options.analysis_rules) {
    apply_analysis_rules(*options.analysis_rules, set);
    return;
  }
  assemble_signal_policy(options, program_path, set);

  set.symbol_manifest = options.symbol_rules_path.empty()
                            ? load_default_structural_symbol_manifest(program_path)
                            : load_structural_symbol_manifest(options.symbol_rules_path);
  if (!options.extend_symbol_rules_path.empty()) {
    set.symbol_manifest = extend_structural_symbol_manifest(
        set.symbol_manifest, load_structural_symbol_manifest(options.extend_symbol_rules_path));
  }

  set.reconciliation_policy = options.event_reconciliation_rules_path.empty()
                                  ? load_default_event_reconciliation_manifest(program_path)
                                  : load_event_reconciliation_manifest(options.event_reconciliation_rules_path);
  if (!options.extend_event_reconciliation_rules_path.empty()) {
    set.reconciliation_policy = extend_event_reconciliation_policy(
        set.reconciliation_policy, load_event_reconciliation_manifest(options.extend_event_reconciliation_rules_path));
  }
}

}  // namespace quillmoth
