#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

using testing::ProgramRun;
using testing::shell_quote;
using testing::TempDir;

TEST(ProgramBinary, PrintsItsVersionOnStandardOutput) {
  const TempDir dir;
  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "quillmoth 0.1.0\n");
  EXPECT_EQ(run.err, "");
}

TEST(ProgramBinary, AMissingInputEndsWithTheErrorAndTheUsage) {
  const TempDir dir;
  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(dir.file("absent.db")) + " --timings");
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
  testing::AbsentSamples absent;
  for (const char* relative : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", "nsys/gaussian-elimination.sqlite"}) {
    const TempDir dir;
    const auto sample = absent.copy(dir, relative);
    if (!sample) continue;
    for (const std::string& option : {"--rules-config " + shell_quote(rules), "--match-rules " + shell_quote(match)}) {
      const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, option + " " + shell_quote(*sample) + " --timings");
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
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
