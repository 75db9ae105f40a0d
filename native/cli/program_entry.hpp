#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/run_options.hpp"

namespace quillmoth {

// Runs one discovered input: (options, input, 0-based position).
using InputRunner = std::function<void(const RunOptions&, const std::string&, std::uint64_t)>;

// The whole life of the program: parses and checks the command line, then
// runs every discovered input through `run_input`, in order. Returns 0, or 1
// after writing "error: " with the message of the first std::exception, its
// control bytes escaped, and the short usage to standard error.
int run_program(int argc, const char* const* argv, const InputRunner& run_input);

// The worker count when --threads is 0 or absent: half the hardware threads,
// at least 1 (a machine that cannot tell counts as one thread).
std::uint64_t default_thread_count(unsigned hardware_threads);

}  // namespace quillmoth
