#pragma once

#include <string>
#include <string_view>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

// What a finished child program left: its exit status (-1 when it did not
// exit normally) and all it wrote on standard output and standard error.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The word in single quotes for the shell, any single quote inside escaped.
std::string shell_quote(std::string_view word);

// Runs `PROGRAM ARGUMENTS` through the shell; ARGUMENTS are already quoted
// (shell_quote). Standard output and error go through files in the folder.
ProgramRun run_program(const TempDir& dir, std::string_view program, std::string_view arguments);

}  // namespace quillmoth::testing
