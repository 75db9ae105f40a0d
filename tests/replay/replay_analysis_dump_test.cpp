/*
 * Runs the profile-dump program with --replay-analysis on fixture databases and on a sample trace,
 * and compares its whole stdout. The output is a summary line of counters, then either one line
 * per replay unit with its status and any reason code, or the reason codes and issue lines when no
 * unit exists. An input that cannot be loaded must exit with status 1, print nothing to stdout,
 * and put an "error: " prefix on stderr.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

// The path is shell-quoted because it is appended to one argument string for the command line.
testing::ProgramRun replay_analysis(const testing::TempDir& dir, const std::string& path) {
  return testing::run_program(dir, QUILLMOTH_PROFILE_DUMP, "--replay-analysis " + testing::shell_quote(path));
}

TEST(ReplayAnalysisDump, PrintsCountersUnitsAndIssues) {
  const testing::TempDir dir;
  struct Case {
    const char* fixture;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"nsys_cuda_graph",
       "replay_units=5 supported=3 partial=0 unsupported=2 resolved_launches=3 unresolved_launches=0 members=9 "
       "aggregates=6 issues=0\n"
       "unit 0 supported\nunit 1 supported\nunit 2 supported\n"
       "unit 3 unsupported empty_replay_unit\nunit 4 unsupported empty_replay_unit\n"},
      {"ascend_small",
       "replay_units=0 supported=0 partial=0 unsupported=0 resolved_launches=0 unresolved_launches=0 members=0 "
       "aggregates=0 issues=1\n"
       "reason_codes=no_replay_units\n"
       "issue no_replay_units unit=- launch=- input contains no exact replay-unit occurrences\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Every case shares the one TempDir, and fixture_db builds the named fixture database inside
    // it.
    const testing::ProgramRun run = replay_analysis(dir, testing::fixture_db(dir, c.fixture));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(ReplayAnalysisDump, GraphTraceSampleHasTwoEmptyUnits) {
  const testing::TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "nsys/nsight-2025.5.2-graph-trace.sqlite");
  const testing::ProgramRun run = replay_analysis(dir, path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "replay_units=2 supported=0 partial=0 unsupported=2 resolved_launches=0 unresolved_launches=0 members=0 "
            "aggregates=0 issues=0\n"
            "unit 0 unsupported empty_replay_unit\nunit 1 unsupported empty_replay_unit\n");
}

TEST(ReplayAnalysisDump, AnInputThatCannotLoadEndsWithItsError) {
  const testing::TempDir dir;
  const testing::ProgramRun run = replay_analysis(dir, dir.file("missing.db"));
  EXPECT_EQ(run.status, 1);
  // rfind from position 0 only matches at the start, so this checks that stderr begins with
  // "error: " rather than merely containing it.
  EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace quillmoth
