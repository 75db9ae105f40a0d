#pragma once

// Running the program itself as a child, as a user does.

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoth::bench {

struct ProgramRun {
  bool ok = false;
  double ms = 0;
  std::uint64_t peak_bytes = 0;
  std::string first_error_line;
};

// Runs `arguments` (the program first) as a child, its standard output and
// error going to the file `log`, after a sync; takes its wall time and peak
// resident memory, and when it fails its first "error: " line.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& log);

}  // namespace quillmoth::bench
