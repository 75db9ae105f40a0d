#pragma once

#include <cstdint>
#include <string>

#include "cli/run_options.hpp"

namespace quillmoth {

// Runs one discovered input, at 0-based `index` of options.inputs: resolves
// its source kind, loads it, and goes on through the analysis and output
// stages. Throws on any failure; stages that do not exist yet end the run
// with std::invalid_argument naming the stage.
void run_one_input(const RunOptions& options, const std::string& input, std::uint64_t index);

// A --match-rules file that partitions the run by scheduler step allows only
// the augmented database (and its Perfetto timeline) as output, and needs
// --context; otherwise throws std::invalid_argument.
void check_scheduler_step_partition(const RunOptions& options);

}  // namespace quillmoth
