/*
 * Tests the output path helpers: default analysis database paths and loop-tree labels derived from
 * an input and its index among several inputs, the raw databases a profile contributes to a
 * snapshot, and Perfetto export paths. It also checks write_text_output's folder creation,
 * replacement, standard-output mode and failure messages. Each test builds its files in its own
 * TempDir. Two tests change the working folder and restore it right after the call, and one forks
 * a child process under a file size limit to make a write fail part-way.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/output_paths.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::StreamCapture;
using testing::TempDir;

// A file input writes beside its folder. With several inputs the file is numbered index + 1,
// padded to two digits: index 0 of 3 gives db01, index 2 gives db03, and index 99 of 120 gives
// db100, which is not cut to two digits.
TEST(DefaultAnalysisDbPath, BesideTheCommandLineInputNumberedWhenSeveral) {
  const TempDir dir;
  const std::string file = testing::write_file(dir.path() / "run/msprof_1.db", "");
  const std::string folder = dir.file("run");
  struct Case {
    std::string input_path;
    std::size_t input_count;
    std::uint64_t index;
    std::string expected;
  };
  const Case cases[] = {
      {file, 1, 0, folder + "/quillmoth/analysis.db"},
      {folder, 1, 0, folder + "/quillmoth/analysis.db"},
      {folder, 3, 0, folder + "/quillmoth/analysis_db01.db"},
      {folder, 3, 2, folder + "/quillmoth/analysis_db03.db"},
      {folder, 120, 99, folder + "/quillmoth/analysis_db100.db"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.input_path = c.input_path;
    options.inputs.assign(c.input_count, "input");
    EXPECT_EQ(default_analysis_db_path(options, c.index), c.expected) << c.input_path << " #" << c.index;
  }
}

// A bare relative name yields the relative path "quillmoth/analysis.db". The working folder is
// restored before the check, so later tests run in the original folder.
TEST(DefaultAnalysisDbPath, ABareFileNameWritesBelowTheWorkingFolder) {
  const TempDir dir;
  testing::write_file(dir.path() / "x.db", "");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  RunOptions options;
  options.input_path = "x.db";
  options.inputs = {"x.db"};
  const std::string path = default_analysis_db_path(options, 0);
  fs::current_path(previous);
  EXPECT_EQ(path, "quillmoth/analysis.db");
}

TEST(DefaultLoopTreeDbLabel, NamesTheFolderOfAnInput) {
  const TempDir dir;
  const std::string database = testing::write_file(dir.path() / "p/rank0/msprof.db", "");
  fs::create_directories(dir.path() / "p/rank1");
  struct Case {
    std::string input;
    std::uint64_t index, count;
    const char* label;
  };
  // A file is labelled by its parent folder, and a folder by its own name, with any trailing
  // separator ignored. The dbNN_ prefix appears only when the count exceeds one, numbered index +
  // 1.
  const Case cases[] = {
      {database, 0, 1, "rank0"},
      {dir.file("p/rank1"), 0, 1, "rank1"},
      {dir.file("p/rank1/"), 0, 1, "rank1"},
      {database, 0, 2, "db01_rank0"},
      {dir.file("p/rank1"), 1, 2, "db02_rank1"},
      {database, 99, 120, "db100_rank0"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_loop_tree_db_label(c.input, c.index, c.count), c.label) << c.input;
}

// For a split root (true), each raw database is listed once, device first and then host. With
// false, a database path gives back only itself.
TEST(SnapshotSourceDatabases, ASplitProfileContributesEachDatabaseOnce) {
  const TempDir dir;
  const std::string root = testing::make_split_profile(dir, "PROF");
  const std::string runtime = dir.file("PROF/host/sqlite/runtime.db");
  testing::create_db_from_sql(runtime, "CREATE TABLE ApiData (x); CREATE TABLE HostTask (x);");
  EXPECT_EQ(snapshot_source_databases(root, true),
            (std::vector<std::string>{dir.file("PROF/device_0/sqlite/ascend_task.db"), runtime}));
  EXPECT_EQ(snapshot_source_databases(runtime, false), (std::vector<std::string>{runtime}));
}

// A split folder whose only database holds no tables fails with an invalid_argument naming the
// folder. ADD_FAILURE catches the case where nothing is thrown.
TEST(SnapshotSourceDatabases, ASplitProfileWithoutTablesFails) {
  const TempDir dir;
  fs::create_directories(dir.path() / "PROF/host/sqlite");
  testing::create_db_from_sql(dir.file("PROF/host/sqlite/empty.db"), "");
  try {
    snapshot_source_databases(dir.file("PROF"), true);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "split profile contains no raw SQLite databases: " + dir.file("PROF"));
  }
}

// Only the last extension is replaced ("a.b.db" becomes "a.b"), and a name without an extension
// simply gets the suffix appended.
TEST(DefaultPerfettoExportPath, TheDatabaseStemBesideIt) {
  EXPECT_EQ(default_perfetto_export_path("/r/quillmoth/analysis.db"), "/r/quillmoth/analysis.perfetto.json.gz");
  EXPECT_EQ(default_perfetto_export_path("analysis.db"), "analysis.perfetto.json.gz");
  EXPECT_EQ(default_perfetto_export_path("/r/timeline"), "/r/timeline.perfetto.json.gz");
  EXPECT_EQ(default_perfetto_export_path("/r/a.b.db"), "/r/a.b.perfetto.json.gz");
}

// The second, shorter write replaces the whole file, leaving no tail of the longer first content.
TEST(WriteTextOutput, CreatesMissingFoldersAndReplacesTheFile) {
  const TempDir dir;
  const fs::path target = dir.path() / "a/b/c.md";
  write_text_output(target.string(), "first version, longer\n");
  write_text_output(target.string(), "# Loop Tree\n");
  EXPECT_EQ(read_file(target), "# Loop Tree\n");
}

// A write that fails part-way (here: past the file size limit of a child
// process) keeps the previous file whole and leaves no temporary behind.
TEST(WriteTextOutput, AFailedWriteKeepsThePreviousFile) {
  const TempDir dir;
  const fs::path target = dir.path() / "report.md";
  write_text_output(target.string(), "previous\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ is ignored so that the 64 KiB write past the 4096-byte limit returns an error instead
  // of killing the child. Exit code 0 means the expected message, 2 another message, and 3 no
  // exception. _exit skips the test framework's exit handlers in the child.
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      write_text_output(target.string(), std::string(1 << 16, 'x'));
    } catch (const std::runtime_error& error) {
      _exit(std::string(error.what()).rfind("failed to write output path: " + target.string(), 0) == 0 ? 0 : 2);
    }
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "previous\n");
  // report.md is the folder's only entry, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// All 13 bytes, including the embedded NUL, reach standard output. Working inside the empty
// TempDir proves that no file named "-" is created.
TEST(WriteTextOutput, ADashWritesToStandardOutputOnly) {
  const TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  {
    const StreamCapture capture;
    write_text_output("-", std::string("{\"a\":1}\n\0tail", 13));
    EXPECT_EQ(capture.out(), std::string("{\"a\":1}\n\0tail", 13));
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteTextOutput, FailuresNameThePath) {
  const TempDir dir;
  const std::string blocker = testing::write_file(dir.path() / "blocker", "");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    std::string path;
    std::string message_begins;
  };
  // Three failure points are covered: a parent path that is a regular file, a target that is a
  // directory, and /dev/full, where the write itself fails. The /dev/full case is skipped where
  // that device is absent, and only the message prefix is compared.
  const Case cases[] = {
      {blocker + "/r.md", "failed to create output directory: " + blocker + ": "},
      {dir.file("folder"), "failed to open output path: " + dir.file("folder")},
      {"/dev/full", "failed to write output path: /dev/full"},
  };
  for (const Case& c : cases) {
    if (c.path == "/dev/full" && !fs::exists("/dev/full")) continue;
    try {
      write_text_output(c.path, std::string(1 << 16, 'x'));
      ADD_FAILURE() << c.path << ": no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message_begins, 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace quillmoth
