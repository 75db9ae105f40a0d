#pragma once

#include <cstdint>
#include <string>

#include "cli/run_options.hpp"

namespace quillmoth {

// Exports the queryable database timeline to the Perfetto output and writes
// "wrote Perfetto timeline: " with the summary lines to standard error.
void write_perfetto_timeline_output(const RunOptions& options, const std::string& database,
                                    const std::string& output);

// Refuses, before the input is loaded, a Perfetto output that would replace
// the input, its augmented database, a --context file, a rank database or
// the clock-model receipt.
void check_perfetto_output_of_input(const RunOptions& options, const std::string& input, std::uint64_t index);

}  // namespace quillmoth
