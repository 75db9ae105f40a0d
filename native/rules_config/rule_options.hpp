#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rules_config/analysis_rules_config.hpp"
#include "rules_config/match_rules.hpp"

namespace quillmoth {

// The rule options of one program run, as the command line gives them. A
// run takes its rules either from one --rules-config model or from the
// separate rule files below (with their environment variables and the
// default files for whatever is not given); a path counts as given when it
// is not empty.
struct RuleOptions {
  std::string rules_config_path;
  std::optional<AnalysisRulesConfig> analysis_rules;  // the --rules-config model, once loaded
  MatchRules match_rules;  // from --match-rules while parsing, or the model's macro_matching
  std::string classification_rules_path;
  std::string extend_classification_rules_path;
  std::vector<std::string> classification_rule_overrides;  // RULE_ID.FIELD=VALUE texts, in command-line order
  std::string symbol_rules_path;
  std::string extend_symbol_rules_path;
  std::string event_reconciliation_rules_path;
  std::string extend_event_reconciliation_rules_path;
};

// Loads the --rules-config model into the options, once per program run and
// before any input is read; its macro_matching section becomes the run's
// match rules (empty ones when it has none). Nothing happens without a
// --rules-config path. The model excludes every separate rule option and
// --match-rules: "--rules-config cannot be mixed with legacy rule flags" is
// thrown before the file is touched.
void load_rules_config_option(RuleOptions& options, const std::string& program_path);

}  // namespace quillmoth
