/*
 * Runs a program through the shell with its output captured in files, and quotes words for that
 * shell. shell_quote closes the quote, adds an escaped quote and reopens it, so it's becomes
 * 'it'\''s'.
 */
#include "support/program_run.hpp"

#include <sys/wait.h>

#include <cstdlib>

namespace quillmoth::testing {

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramRun run_program(const TempDir& dir, std::string_view program, std::string_view arguments) {
  const std::string out = dir.file("program-stdout.txt");
  const std::string err = dir.file("program-stderr.txt");
  const std::string command =
      shell_quote(program) + " " + std::string(arguments) + " >" + shell_quote(out) + " 2>" + shell_quote(err);
  const int raw = std::system(command.c_str());
  // A program killed by a signal did not exit normally, so its status is -1; both output files are
  // read back either way.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

}  // namespace quillmoth::testing
