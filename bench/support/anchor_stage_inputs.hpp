#pragma once

#include <cstdint>
#include <string>

#include "model/native_ir.hpp"
#include "rules_config/analysis_options.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth::bench {

// The rule set the program gives an input without rule options: its anchor
// switches and the shipped default policies of the source tree, loaded on
// the first call.
const RulePolicySet& program_rule_set();

// The Ascend database at `path` loaded as the program loads it, with
// `threads` workers.
NativeIr load_ascend_database(const std::string& path, std::uint64_t threads);

// The database loaded with `threads` workers and anchored under the program's
// rule set, with the options the per-input run gives its pipeline.
struct AnchoredAscendInput {
  NativeIr profile;
  AnalysisOptions options;
};
AnchoredAscendInput load_anchored_ascend_input(const std::string& path, std::uint64_t threads);

}  // namespace quillmoth::bench
