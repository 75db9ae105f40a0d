#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reliability/reliability_test_support.hpp"
#include "support/faulty_sqlite_vfs.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::FailingOutputFileStep;
using testing::FaultySqliteVfs;
using testing::InProcessRun;
using testing::TempDir;

// One output of a run: the program's words, the output it names and what
// stood at that path before (nothing, or the given bytes).
struct FaultedOutput {
  std::vector<std::string> words;
  fs::path folder;
  std::string name;
  std::optional<std::string> previous;

  fs::path target() const { return folder / name; }

  // Puts the previous file back and clears whatever else the folder holds.
  void restore() const {
    std::error_code ignored;
    fs::remove(target(), ignored);
    testing::remove_all_but(folder, name);
    if (previous) testing::write_file(target(), *previous);
  }

  // What a failed run left wrong; empty when it ended with an error, left
  // the previous file byte for byte (or none) and nothing beside it.
  std::string faults_of(const InProcessRun& run) const {
    std::string wrong;
    if (run.status != 1) wrong += " status=" + std::to_string(run.status);
    if (run.first_err_line.rfind("error: ", 0) != 0) wrong += " first line \"" + run.first_err_line + "\"";
    const std::set<std::string> expected = previous ? std::set<std::string>{name} : std::set<std::string>{};
    const std::set<std::string> left = testing::files_under(folder);
    if (left != expected) {
      wrong += " folder holds:";
      for (const std::string& file : left) wrong += " " + file;
    }
    if (previous && testing::read_file(target()) != *previous) wrong += " previous file changed";
    return wrong;
  }
};

enum class FaultSeam { sqlite_vfs, output_file };

// A run with the n-th operation of the seam failing: an I/O error or a full
// disk (SQLITE_IOERR or SQLITE_FULL; EIO or ENOSPC). `fired` says whether
// the run got that far.
InProcessRun run_failing_at(const FaultedOutput& output, FaultSeam seam, std::uint64_t n, bool disk_full,
                            bool& fired) {
  if (seam == FaultSeam::sqlite_vfs) {
    const FaultySqliteVfs vfs(n, disk_full ? SQLITE_FULL : SQLITE_IOERR);
    const InProcessRun run = testing::run_quillmoth_in_process(output.words);
    fired = vfs.fired();
    return run;
  }
  const FailingOutputFileStep steps(n, disk_full ? ENOSPC : EIO);
  const InProcessRun run = testing::run_quillmoth_in_process(output.words);
  fired = steps.steps() >= n;
  return run;
}

// The operations of the seam in a run that succeeds.
std::uint64_t count_operations(const FaultedOutput& output, FaultSeam seam) {
  output.restore();
  InProcessRun run;
  std::uint64_t count = 0;
  if (seam == FaultSeam::sqlite_vfs) {
    const FaultySqliteVfs vfs(0, SQLITE_IOERR);
    run = testing::run_quillmoth_in_process(output.words);
    count = vfs.operations();
  } else {
    const FailingOutputFileStep steps(0, EIO);
    run = testing::run_quillmoth_in_process(output.words);
    count = steps.steps();
  }
  EXPECT_EQ(run.status, 0) << run.first_err_line;
  return count;
}

// Fails each chosen operation of the seam in turn (all of them, or `most`
// spread over the run) and checks every run. Where there are few, each
// fails once with either error; else the two errors alternate.
void expect_every_failure_keeps_previous(const FaultedOutput& output, FaultSeam seam, std::uint64_t most,
                                         std::string_view what) {
  const std::uint64_t total = count_operations(output, seam);
  EXPECT_GT(total, 0u);
  const bool both_errors = total * 2 <= most;
  std::uint64_t injected = 0;
  for (const std::uint64_t n : testing::failure_points(total, most)) {
    std::vector<bool> errors = {n % 2 == 0};
    if (both_errors) errors.push_back(n % 2 == 1);
    for (const bool disk_full : errors) {
      output.restore();
      bool fired = false;
      const InProcessRun run = run_failing_at(output, seam, n, disk_full, fired);
      EXPECT_TRUE(fired) << "operation " << n << " of " << total << " never came";
      const std::string wrong = output.faults_of(run);
      EXPECT_EQ(wrong, "") << "failing operation " << n << " of " << total << (disk_full ? " (disk full)" : "")
                           << ": " << run.first_err_line;
      ++injected;
    }
  }
  std::cout << "[ faults   ] " << what << (output.previous ? "" : " without a previous file") << ": " << injected
            << " failure points over " << total
            << (seam == FaultSeam::sqlite_vfs ? " SQLite operations\n" : " output file steps\n");
}

class OutputFaults : public ::testing::Test {
 protected:
  std::string place_input(std::string_view fixture) {
    return testing::place_fixture(dir_, fixture, "in/profile_0.db");
  }
  fs::path out() const { return dir_.path() / "out"; }

  // An output in the folder out/, nothing at its path yet.
  FaultedOutput without_previous(std::vector<std::string> words, std::string name) {
    fs::create_directories(out());
    return {std::move(words), out(), std::move(name), std::nullopt};
  }

  TempDir dir_;
};

// A database output with a previous database (a real one, from an earlier
// run, with a table of the user's added) and without one: every failing
// SQLite operation of the spread, and every failing step of the temporary
// file, leaves what was there.
void expect_database_output_survives_faults(const FaultedOutput& fresh, std::string_view what) {
  ASSERT_EQ(testing::run_quillmoth_in_process(fresh.words).status, 0);
  const std::string target = fresh.target().string();
  testing::create_db_from_sql(target, "CREATE TABLE user_notes(note TEXT); INSERT INTO user_notes VALUES('kept');");
  FaultedOutput output = fresh;
  output.previous = testing::read_file(target);
  expect_every_failure_keeps_previous(output, FaultSeam::sqlite_vfs, 200, what);
  expect_every_failure_keeps_previous(output, FaultSeam::output_file, 200, what);
  expect_every_failure_keeps_previous(fresh, FaultSeam::sqlite_vfs, 10, what);
  expect_every_failure_keeps_previous(fresh, FaultSeam::output_file, 200, what);
}

// The compatibility database is built in a copy of the previous one beside
// the output and renamed over it once every stage has committed.
TEST_F(OutputFaults, CompatibilityDatabaseKeepsThePreviousFile) {
  const std::string input = place_input("ascend_small");
  const fs::path target = out() / "compat.db";
  expect_database_output_survives_faults(
      without_previous({input, "--no-aug-db", "--compat-db-out", target.string()}, "compat.db"), "compatibility DB");
}

// The augmented database is built in a temporary file from the snapshot of
// the profile, the pipeline and the catalogs.
TEST_F(OutputFaults, AugmentedDatabaseKeepsThePreviousFile) {
  const std::string input = place_input("ascend_small");
  const fs::path target = out() / "analysis.db";
  expect_database_output_survives_faults(without_previous({input, "--output", target.string()}, "analysis.db"),
                                         "augmented DB");
}

// The text outputs and the Perfetto documents go through the one output
// file helper: every step of it fails once, with either error.
TEST_F(OutputFaults, TextAndPerfettoOutputsKeepThePreviousFile) {
  const std::string input = place_input("cli_ascend_task");
  const std::string timeline = testing::place_fixture(dir_, "perfetto_nested_timeline", "in/timeline.db");
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"Markdown loop tree", "tree.md", {input, "--no-aug-db", "--loop-tree-out"}},
      {"grammar debug JSON", "grammar.json", {input, "--no-aug-db", "--grammar-debug-out"}},
      {"Perfetto JSON", "timeline.json", {"export-perfetto", timeline, "--output"}},
      {"Perfetto gzip JSON", "timeline.json.gz", {"export-perfetto", timeline, "--output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = c.options;
    words.push_back((out() / c.name).string());
    FaultedOutput output = without_previous(words, c.name);
    expect_every_failure_keeps_previous(output, FaultSeam::output_file, 200, c.what);
    output.previous = "previous output\n";
    expect_every_failure_keeps_previous(output, FaultSeam::output_file, 200, c.what);
  }
}

}  // namespace
}  // namespace quillmoth
