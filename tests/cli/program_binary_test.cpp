/*
 * Each test runs the built program as a separate process inside a fresh temporary folder and
 * checks its exit status, standard output and standard error. They cover the version text, the
 * error and usage printed for a missing input, and the timing lines that --timings adds. They also
 * cover which Hygon-like databases load when the source kind is forced or probed, a folder scan
 * that passes over Nsight exports without kernels, and runs with rule files on sample profiles.
 * Input databases come from named fixtures, from SQL written into the temporary folder, or from
 * sample copies that may be absent.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
  // The path is missing and --timings is also passed, yet standard error must begin with the error
  // itself, so no timing line is printed before the existence check ends the run.
  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(dir.file("absent.db")) + " --timings");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Calling rfind with position 0 only tests for a match at the very start, so this checks that
  // the error is a prefix of standard error and that the usage follows on the next line.
  EXPECT_EQ(run.err.rfind("error: input path does not exist: " + dir.file("absent.db") + "\nusage: ", 0), 0u)
      << run.err;
}

// Under --timings the loader's step lines, then the run's own, reach standard
// error; every time is a plain decimal number of milliseconds.
TEST(ProgramBinary, TimingLinesReachStandardErrorInDecimalMilliseconds) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "hygon_small_profile");
  // --no-aug-db alone is refused, so the grammar debug file gives the run an explicit output to
  // write.
  const std::string arguments = "'" + input + "' --no-aug-db --grammar-debug-out '" + dir.file("grammar.json") + "'";
  // This run has no --timings and must leave standard error empty, so every line of the second
  // run's standard error can only come from --timings.
  const ProgramRun quiet = testing::run_program(dir, QUILLMOTH_PROGRAM, arguments);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, arguments + " --timings");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex decimal("[0-9]+(\\.[0-9]+)?");
  std::vector<std::string> keys;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // Every line must start with "timing ", and the key begins at offset 7, the length of that
    // prefix.
    ASSERT_EQ(line.rfind("timing ", 0), 0u) << line;
    const std::size_t equals = line.find('=');
    // For a line "timing load_ms=1.5", equals is 14, the key is "load_ms" and the value is "1.5".
    const std::string key = line.substr(7, equals - 7);
    const std::string value = line.substr(equals + 1);
    keys.push_back(key);
    // source_kind is the only timing line whose value is a name rather than a number.
    if (key == "source_kind") {
      EXPECT_EQ(value, "hygon_sqlite");
    } else {
      EXPECT_TRUE(std::regex_match(value, decimal)) << line;
    }
  }
  // The exact list fixes the order: the loader's five step times, then their total load_ms, then
  // source_kind, and last the anchor-token build time.
  EXPECT_EQ(keys, (std::vector<std::string>{"load_sqlite_open_ms", "load_inventory_ms", "load_hygon_strings_ms",
                                            "load_hygon_hipops_ms", "load_hygon_hipcopy_ms", "load_ms", "source_kind",
                                            "build_anchor_tokens_ms"}));
}

// A hipprof file of HIP_ API calls only, or of its tables without rows,
// passes the Hygon probe and loads as a profile without device work, so the run goes on to build its anchors; a
// file the probe rejects stays refused at discovery even when the Hygon kind
// is forced.
TEST(ProgramBinary, AForcedHygonKindLoadsWhatTheProbeAcceptsAndNothingElse) {
  struct Case {
    const char* what;
    const char* sql;
    const char* kind;
    bool loads;
  };
  // One HIP_API table with a single row and no other tables.
  const char* hip_calls_only = "CREATE TABLE HIP_API (BeginNs); INSERT INTO HIP_API VALUES (1);";
  // The four tables with the columns the hipprof cases rely on, but with no rows in any of them.
  const char* hipprof_without_rows =
      "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE HIP (BeginNs, EndNs);"
      "CREATE TABLE OPS (BeginNs, EndNs, dev_id, queue_id, Name, _Index);"
      "CREATE TABLE COPY (BeginNs, EndNs, dev_id, queue_id, Kind, _Index);";
  // Only the last case must be refused. A lone string table is rejected by the probe even when
  // hygon_sqlite is forced.
  const Case cases[] = {
      {"HIP_ calls only, forced", hip_calls_only, "hygon_sqlite", true},
      {"HIP_ calls only, probed", hip_calls_only, "auto", true},
      {"a hipprof schema without rows, probed", hipprof_without_rows, "auto", true},
      {"a string table alone, forced",
       "CREATE TABLE STR_TABLE (STR_ID, STR_NAME); INSERT INTO STR_TABLE VALUES (1, 'k');", "hygon_sqlite", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string input = dir.file("hip.db");
    // Each case writes its own database into its own temporary folder, so no case sees another
    // case's file.
    testing::create_db_from_sql(input, c.sql);
    const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, "'" + input + "' --source-kind " + c.kind + " --timings");
    if (c.loads) {
      // The two adjacent lines show that the profile loaded as Hygon and that the run went on to
      // build anchors.
      const std::size_t loaded = run.err.find("timing source_kind=hygon_sqlite\ntiming build_anchor_tokens_ms=");
      EXPECT_NE(loaded, std::string::npos) << run.err;
      // No message about the Hygon source itself may appear, only the timing lines that name its
      // kind.
      EXPECT_EQ(run.err.find("Hygon"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.status, 1);
      // A refused input ends with the discovery error naming the file, followed directly by the
      // usage.
      EXPECT_EQ(run.err.rfind("error: input is not a supported Ascend/Hygon/CUDA profile DB or directory: " + input +
                                  "\nusage: ",
                              0),
                0u)
          << run.err;
    }
  }
}

// A folder holding Nsight exports without kernels beside a profile runs the
// profile alone and says nothing of the exports.
TEST(ProgramBinary, AFolderScanPassesOverNsightExportsWithoutKernelsInSilence) {
  const TempDir dir;
  // Both exports lack kernels: one has no kernel table and one has a kernel table with no rows.
  testing::place_fixture(dir, "nsys_export_without_kernels", "scan/a_no_table.sqlite");
  testing::place_fixture(dir, "nsys_export_without_kernel_rows", "scan/b_no_rows.sqlite");
  const std::string profile = testing::place_fixture(dir, "hygon_small_profile", "scan/c_profile.db");
  // Only the folder is passed, so discovery decides which of its three files to run.
  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(dir.file("scan")));
  EXPECT_EQ(run.status, 0) << run.err;
  // Standard error must begin with the written-output report for scan/quillmoth/analysis.db whose
  // source is the profile, so the profile was the first and only input reported.
  EXPECT_EQ(run.err.rfind("wrote queryable database timeline: " + dir.file("scan/quillmoth/analysis.db") +
                              "\n  source: " + profile + "\n",
                          0),
            0u)
      << run.err;
  // Both export file names contain "no_", so its absence shows that neither export was named in
  // any message.
  EXPECT_EQ(run.err.find("no_"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("CUPTI"), std::string::npos) << run.err;
}

// With a rules model or match rules the run gets past the rule set and ends
// well.
TEST(ProgramBinary, RunsPastRuleAssemblyOnTheSamplesWithRuleFiles) {
  const std::string rules = testing::text_fixture_path("analysis_rules_small.yaml");
  const std::string match = testing::text_fixture_path("match_rules_small.yaml");
  testing::AbsentSamples absent;
  // Each sample is copied into its own temporary folder, and a sample that is not present is
  // skipped.
  for (const char* relative : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", "nsys/gaussian-elimination.sqlite"}) {
    const TempDir dir;
    const auto sample = absent.copy(dir, relative);
    if (!sample) continue;
    // Each rule file is passed on its own, one run per option and sample.
    for (const std::string& option : {"--rules-config " + shell_quote(rules), "--match-rules " + shell_quote(match)}) {
      const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, option + " " + shell_quote(*sample) + " --timings");
      EXPECT_EQ(run.status, 0) << relative << " " << option << ": " << run.err;
      EXPECT_NE(run.err.find("timing source_kind="), std::string::npos) << "the profile loaded: " << run.err;
    }
  }
  // The skip comes only after the loop, so every sample that was found has already been run and
  // checked.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
