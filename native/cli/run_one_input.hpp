#pragma once

#include <cstdint>
#include <string>

#include "cli/run_options.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// Runs one discovered input, at 0-based `index` of options.inputs: resolves
// its source kind, loads it, and goes on through the analysis and output
// stages. Throws on any failure; stages that do not exist yet end the run
// with std::invalid_argument naming the stage.
void run_one_input(const RunOptions& options, const std::string& input, std::uint64_t index);

// The rule set of one input, built afresh: the anchor-building switches of
// every run (communication tasks folded, replay-covered events left out,
// tasks classified; host launches paired under --structural-order
// host-launch), then the three policies.
RulePolicySet assemble_input_rule_set(const RunOptions& options);

// A --match-rules file that partitions the run by scheduler step allows only
// the augmented database (and its Perfetto timeline) as output, and needs
// --context; otherwise throws std::invalid_argument.
void check_scheduler_step_partition(const RunOptions& options);

}  // namespace quillmoth
