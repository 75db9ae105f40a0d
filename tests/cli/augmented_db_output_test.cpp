/*
 * Runs the program, or run_one_input directly, on sample and fixture profiles and checks the
 * database the run publishes. Each test checks one of: the report written to stderr, the
 * raw-source and metadata catalog tables, the profiler's own indexes and the journal mode, or the
 * error text when an output folder cannot be made. The failure tests also check that the input,
 * any earlier output and the folder's file list are unchanged. Tests whose sample files are not
 * present are skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/run_one_input.hpp"
#include "model/sha256.hpp"
#include "rules_config/rule_test_support.hpp"
#include "schema/schema_test_support.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::message_of;
using testing::query_rows;
using testing::shell_quote;
using testing::StreamCapture;
using testing::TempDir;

// Runs `quillmoth SAMPLE --output OUT`.
testing::ProgramRun publish_sample(const TempDir& dir, const std::string& sample, const std::string& output) {
  // run_program takes one argument string, so both paths are shell-quoted.
  return testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(sample) + " --output " + shell_quote(output));
}

TEST(AugmentedDbOutput, NsightSampleBecomesAQueryableDatabaseTimeline) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(sample, dir, "nsys/gaussian-elimination.sqlite");
  const std::string output = dir.file("g.db");
  const testing::ProgramRun run = publish_sample(dir, sample, output);
  ASSERT_EQ(run.status, 0) << run.err;
  // The report gives the output and source paths, the detected input format, and two queries to
  // start from.
  EXPECT_EQ(run.err, "wrote queryable database timeline: " + output + "\n  source: " + sample +
                         "\n  input_format: cuda_nsys_sqlite\n"
                         "  start: SELECT * FROM quillmoth_projection_recipe ORDER BY display_order;\n"
                         "  relations: SELECT * FROM quillmoth_analysis_surface;\n");
  // The digest is compared with the hash of the sample file as copied, so the stored source
  // matches the bytes that were read.
  EXPECT_EQ(query_rows(output, "SELECT source_id, embedded_mode, sha256 FROM quillmoth_raw_source_database"),
            (std::vector<std::string>{"raw-source-000|sqlite_snapshot|" + sha256_file_hex(sample)}));
  EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_raw_table"), (std::vector<std::string>{"64"}));
  EXPECT_EQ(query_rows(output, "SELECT row_count FROM quillmoth_raw_table "
                               "WHERE source_table = 'CUPTI_ACTIVITY_KIND_KERNEL'"),
            (std::vector<std::string>{"8190"}));
  EXPECT_EQ(query_rows(output, "SELECT key, value FROM quillmoth_metadata WHERE key IN "
                               "('artifact_kind', 'source_embedded', 'source_size_bytes') ORDER BY key"),
            (std::vector<std::string>{"artifact_kind|queryable_database_timeline", "source_embedded|true",
                                      "source_size_bytes|2777088"}));
}

TEST(AugmentedDbOutput, AscendSamplesKeepTheirTablesAndIndexes) {
  struct Case {
    const char* sample;
    const char* count;
    std::vector<std::string> indexes;  // some of the profiler's own indexes it must keep
  };
  // A null count skips the table-count check, and an empty index list skips the index check.
  const Case cases[] = {
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", "36", {}},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", nullptr, {"CommunicationTaskIndex", "TaskIndex"}},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    const TempDir dir;
    const auto sample = absent.copy(dir, c.sample);
    // A missing sample is recorded by `absent` and the loop moves on, so every sample that is
    // present is still checked.
    if (!sample) continue;
    const std::string output = dir.file("out/a.db");
    const testing::ProgramRun run = publish_sample(dir, *sample, output);
    ASSERT_EQ(run.status, 0) << c.sample << ": " << run.err;
    // Journal mode "delete" leaves no write-ahead log beside the database, which the file-list
    // check below relies on.
    EXPECT_EQ(query_rows(output, "PRAGMA journal_mode"), (std::vector<std::string>{"delete"})) << c.sample;
    if (c.count != nullptr) {
      EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_raw_table"), (std::vector<std::string>{c.count}))
          << c.sample;
    }
    for (const std::string& index : c.indexes) {
      EXPECT_EQ(query_rows(output, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = '" + index + "'"),
                (std::vector<std::string>{index}))
          << c.sample;
    }
    // out/ does not exist before the run, so the run must create it, and it must hold only a.db
    // afterwards.
    EXPECT_EQ(files_under(dir.path() / "out"), (std::set<std::string>{"a.db"})) << c.sample;
  }
  // Comes after the loop so that a skip is reported only once every sample that is present has
  // been checked.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// The output may not replace a file the run reads; the refusal comes before
// anything is written.
TEST(AugmentedDbOutput, RefusesAnOutputThatIsAnInput) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  const std::string context = testing::write_file(dir.path() / "steps.jsonl", "{}\n");
  // The link has a different path but is the same file, so refusing it takes more than comparing
  // path text.
  fs::create_hard_link(database, dir.path() / "linked.db");
  struct Case {
    const char* what;
    std::string output;
    bool with_context;
    const char* message;
  };
  const Case cases[] = {
      {"the input", database, false, "augmented DB output must differ from every input profiler DB"},
      {"a hard link to the input", dir.file("linked.db"), false,
       "augmented DB output must differ from every input profiler DB"},
      {"the context file", context, true, "augmented DB output must differ from context input"},
  };
  for (const Case& c : cases) {
    // The file list and the input bytes are captured fresh for each case, and each case is then
    // checked against them.
    const std::set<std::string> before = files_under(dir.path());
    const std::string original = testing::read_file(database);
    RunOptions options;
    options.threads = 1;
    options.inputs = {database};
    options.input_path = database;
    options.aug_db_output_path = c.output;
    if (c.with_context) options.context_paths = {context};
    const StreamCapture capture;
    // StreamCapture keeps the run's output off the console; the exact message also shows which
    // input the output clashed with.
    EXPECT_EQ(message_of([&] { run_one_input(options, database, 0); }), c.message) << c.what;
    EXPECT_EQ(files_under(dir.path()), before) << c.what;
    EXPECT_EQ(testing::read_file(database), original) << c.what;
  }
}

// A run that fails part way leaves the previous database as it was and no
// temporary beside it.
TEST(AugmentedDbOutput, AFailedRunKeepsThePreviousDatabase) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  // No output path is set, so this is where the run would publish its database, beside the input
  // in run/quillmoth/.
  const std::string output = testing::write_file(dir.path() / "run/quillmoth/analysis.db", "previous database");
  RunOptions options;
  options.threads = 1;
  options.inputs = {database};
  options.input_path = database;
  // A scheduler context the pipeline cannot import fails the run after the
  // snapshot has been written.
  options.context_paths = {testing::write_file(dir.path() / "steps.jsonl", "not json\n")};
  const std::set<std::string> before = files_under(dir.path());
  const StreamCapture capture;
  const std::string message = message_of([&] { run_one_input(options, database, 0); });
  EXPECT_NE(message, "<no exception>");
  EXPECT_EQ(testing::read_file(output), "previous database") << message;
  // The same file list as before means no temporary file was left next to the kept database.
  EXPECT_EQ(files_under(dir.path()), before) << message;
  // The success report must not be printed for a run that failed.
  EXPECT_EQ(capture.err().find("wrote queryable database timeline"), std::string::npos) << capture.err();
}

// An output folder that cannot be made (here a file stands where it would
// be) is named in the error, and nothing is left behind. The default folder
// beside the input also says how to write the database elsewhere; the
// timeline's folder fails with the standard library's filesystem error.
TEST(AugmentedDbOutput, AnOutputFolderThatCannotBeMadeIsNamed) {
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  const std::string input = testing::place_fixture(dir, "hygon_small_profile", "work/run/profile.db");
  // A file at run/quillmoth blocks the default output folder, whether the input is named as a file
  // or as a folder.
  const std::string in_the_way = testing::write_file(work / "run/quillmoth", "a file, not the output folder\n");
  const std::string blocker = testing::write_file(work / "blocker", "");
  // In the --perfetto-out case the database is written to out/a.db first, and then the timeline
  // folder fails.
  const std::string written = (work / "out/a.db").string();
  const std::string advice = "; write the database elsewhere with --output PATH";
  const std::string failed = "failed to create output directory: ";
  struct Case {
    const char* what;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"the default folder beside an input file", shell_quote(input), failed + in_the_way + ": Not a directory" + advice},
      {"the default folder in an input folder", shell_quote((work / "run").string()),
       failed + in_the_way + ": Not a directory" + advice},
      {"--output below a file", shell_quote(input) + " --output " + shell_quote(blocker + "/x/a.db"),
       failed + blocker + "/x: Not a directory"},
      {"--output in a file's place", shell_quote(input) + " --output " + shell_quote(blocker + "/a.db"),
       failed + blocker + ": Not a directory"},
      {"--perfetto-out below a file",
       shell_quote(input) + " --output " + shell_quote(written) + " --perfetto-out " + shell_quote(blocker + "/x/t.json.gz"),
       "filesystem error: cannot create directories: Not a directory [" + blocker + "/x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing out/ makes each case start without the previous case's database.
    fs::remove_all(work / "out");
    const std::set<std::string> before = files_under(work);
    const testing::ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM, c.arguments);
    EXPECT_EQ(run.status, 1);
    const std::size_t error = run.err.find("error: ");
    // The message runs from "error: " up to any usage text; without a usage line, find gives npos
    // and substr takes the rest of stderr.
    EXPECT_EQ(run.err.substr(error, run.err.find("\nusage: ", error) - error), "error: " + c.message) << run.err;
    std::set<std::string> after = files_under(work);
    // Only the database written before a timeline failure may be added; any other new file fails
    // the check.
    after.erase("out/a.db");  // the database a timeline is made from
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace quillmoth
