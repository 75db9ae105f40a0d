#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "cli/cli_test_support.hpp"

namespace quillmoth {
namespace {

using testing::read_file;
using testing::TempDir;

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the built program with shell-quoted arguments.
ProgramRun run_program_binary(const TempDir& dir, const std::string& arguments) {
  const std::string out = dir.file("stdout.txt");
  const std::string err = dir.file("stderr.txt");
  const std::string command =
      std::string("'") + QUILLMOTH_PROGRAM + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

TEST(ProgramBinary, PrintsItsVersionOnStandardOutput) {
  const TempDir dir;
  const ProgramRun run = run_program_binary(dir, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "quillmoth 0.1.0\n");
  EXPECT_EQ(run.err, "");
}

TEST(ProgramBinary, AMissingInputEndsWithTheErrorAndTheUsage) {
  const TempDir dir;
  const ProgramRun run = run_program_binary(dir, "'" + dir.file("absent.db") + "' --timings");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("error: input path does not exist: " + dir.file("absent.db") + "\nusage: ", 0), 0u)
      << run.err;
}

}  // namespace
}  // namespace quillmoth
