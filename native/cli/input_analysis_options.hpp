#pragma once

#include <string>

#include "cli/run_options.hpp"
#include "rules_config/analysis_options.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// Describes one input for the writers: its resolved kind and format, the
// run's loop-tree and grammar settings, its rule set with the classification
// policy's identity that the evidence roles must be decided under, and for an
// Ascend input the raw components its profile directory holds.
AnalysisOptions build_analysis_options(const RunOptions& options, const std::string& input,
                                       const std::string& resolved_kind, const std::string& input_format,
                                       const RulePolicySet& rules);

}  // namespace quillmoth
