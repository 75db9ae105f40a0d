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

// With a rules model or match rules the run gets past the rule set: it ends
// well, or at a stage that is still to come, never at the rules.
TEST(ProgramBinary, RunsPastRuleAssemblyOnTheSamplesWithRuleFiles) {
  const std::string rules = testing::text_fixture_path("analysis_rules_small.yaml");
  const std::string match = testing::text_fixture_path("match_rules_small.yaml");
  int samples = 0;
  for (const char* relative : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", "nsys/gaussian-elimination.sqlite"}) {
    const TempDir dir;
    const auto sample = testing::copy_sample(dir, relative);
    if (!sample) continue;
    ++samples;
    for (const std::string& option : {"--rules-config '" + rules + "'", "--match-rules '" + match + "'"}) {
      const ProgramRun run = run_program_binary(dir, option + " '" + *sample + "' --timings");
      if (run.status != 0) {
        const std::string before_usage = run.err.substr(0, run.err.find("\nusage: "));
        const std::string error_line = before_usage.substr(before_usage.rfind('\n') + 1);
        EXPECT_EQ(error_line.rfind("error: ", 0), 0u) << run.err;
        EXPECT_NE(error_line.find("is not available yet"), std::string::npos) << relative << " " << option << ": "
                                                                                << error_line;
      }
      EXPECT_NE(run.err.find("timing source_kind="), std::string::npos) << "the profile loaded: " << run.err;
    }
  }
  if (samples == 0) GTEST_SKIP() << "the samples are absent from ../shared/samples";
}

}  // namespace
}  // namespace quillmoth
