/*
 * Loads the --rules-config model into RuleOptions when its path is set, after checking that no
 * separate rule option was given.
 */
#include "rules_config/rule_options.hpp"

#include <stdexcept>

namespace quillmoth {

namespace {

bool any_legacy_rule_option(const RuleOptions& options) {
  // A non-empty match_rules source path counts as --match-rules having been given.
  return !options.match_rules.source_path.empty() || !options.classification_rules_path.empty() ||
         !options.extend_classification_rules_path.empty() || !options.classification_rule_overrides.empty() ||
         !options.symbol_rules_path.empty() || !options.extend_symbol_rules_path.empty() ||
         !options.event_reconciliation_rules_path.empty() || !options.extend_event_reconciliation_rules_path.empty();
}

}  // namespace

void load_rules_config_option(RuleOptions& options, const std::string& program_path) {
  if (options.rules_config_path.empty()) return;
  if (any_legacy_rule_option(options)) {
    throw std::invalid_argument("--rules-config cannot be mixed with legacy rule flags");
  }
  options.analysis_rules = load_analysis_rules(options.rules_config_path, program_path);
  // The model's macro_matching replaces the run's match rules, with empty ones when the file has
  // no such section.
  options.match_rules = options.analysis_rules->macro_matching;
}

}  // namespace quillmoth
