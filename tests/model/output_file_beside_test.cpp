#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/output_file_beside.hpp"
#include "model/sqlite_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr SqliteOpenFlags kBuiltFileFlags{.access = SqliteAccess::read_write_create};

SqliteConnection open_built_file(const std::string& path) {
  return SqliteConnection(path, kBuiltFileFlags, "test database", "no handle");
}

std::string built_file_pragma(const SqliteConnection& db, const std::string& pragma) {
  const SqliteStatement query(db.handle(), "PRAGMA " + pragma, "pragma: ");
  query.step_one_row("pragma: ");
  return column_text(query, 0);
}

// How a connection writes: synchronous, journal_mode, locking_mode,
// cache_size and threads, as SQLite reports them.
std::vector<std::string> built_file_settings(const SqliteConnection& db) {
  return {built_file_pragma(db, "synchronous"), built_file_pragma(db, "journal_mode"), built_file_pragma(db, "main.locking_mode"),
          built_file_pragma(db, "cache_size"), built_file_pragma(db, "threads")};
}

std::vector<std::string> names_in_folder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The steps a test's fault hook saw, and the one step it fails with EIO.
std::vector<OutputFileStep> beside_steps_seen;
OutputFileStep beside_failing_step = OutputFileStep::open;
bool beside_fail_one_step = false;

int record_beside_step(OutputFileStep step) {
  beside_steps_seen.push_back(step);
  return beside_fail_one_step && step == beside_failing_step ? EIO : 0;
}

class OutputFileBesideDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    beside_steps_seen.clear();
    beside_fail_one_step = false;
    output_file_testing::set_fault_hook(&record_beside_step);
  }
  void TearDown() override { output_file_testing::set_fault_hook(nullptr); }

  // Builds a one-table database in the temporary by its path.
  static void build_database(const OutputFileBeside& temporary) {
    SqliteConnection db = open_built_file(temporary.path());
    exec_sqlite(db.handle(), "BEGIN; CREATE TABLE t(x); INSERT INTO t VALUES (1), (2); COMMIT", "build: ");
    db.close();
  }

  TempDir dir_;
};

// While the database is private to the run, its connections load in bulk;
// every other file keeps SQLite's durable defaults, and the published file
// is an ordinary rollback-journal database that opens with those defaults.
TEST_F(OutputFileBesideDatabase, LoadsInBulkWhilePrivateAndPublishesAnOrdinaryDatabase) {
  const fs::path target = dir_.path() / "out.db";
  const std::vector<std::string> defaults = built_file_settings(open_built_file(dir_.file("other.db")));
  EXPECT_EQ(defaults[0], "2");  // FULL
  EXPECT_EQ(defaults[1], "delete");
  EXPECT_EQ(defaults[2], "normal");
  {
    OutputFileBeside temporary(target);
    temporary.close_for_database();
    {
      const SqliteConnection db = open_built_file(temporary.path());
      EXPECT_EQ(built_file_settings(db), (std::vector<std::string>{"0", "off", "exclusive",
                                                              "-" + std::to_string(kBulkLoadCacheKiB), "4"}));
    }
    build_database(temporary);
    EXPECT_EQ(built_file_settings(open_built_file(dir_.file("other.db"))), defaults);
    // No journal is left beside the file being built.
    EXPECT_EQ(names_in_folder(dir_.path()).size(), 2u);
    temporary.publish("failed to publish");
    EXPECT_FALSE(is_bulk_loaded_file(fs::absolute(temporary.path()).string()));
  }
  const SqliteConnection published = open_built_file(target.string());
  EXPECT_EQ(built_file_settings(published), defaults);
  EXPECT_EQ(built_file_pragma(published, "page_size"), std::to_string(kBulkLoadPageBytes));
  EXPECT_EQ(built_file_pragma(open_built_file(dir_.file("other.db")), "page_size"), "4096");
  const SqliteStatement rows(published.handle(), "SELECT group_concat(x) FROM t", "read: ");
  rows.step_one_row("read: ");
  EXPECT_EQ(column_text(rows, 0), "1,2");
}

// The database is made durable once, by one sync of the file before its
// rename; a failure of the sync or of the reopening keeps the previous
// file and removes the temporary.
TEST_F(OutputFileBesideDatabase, SyncsOnceBeforeTheRenameAndAFailedSyncKeepsThePreviousFile) {
  const fs::path target = dir_.path() / "out.db";
  {
    OutputFileBeside temporary(target);
    temporary.close_for_database();
    build_database(temporary);
    beside_steps_seen.clear();
    temporary.publish("failed to publish");
  }
  EXPECT_EQ(beside_steps_seen, (std::vector<OutputFileStep>{OutputFileStep::open, OutputFileStep::sync,
                                                      OutputFileStep::close, OutputFileStep::rename}));

  for (const OutputFileStep step : {OutputFileStep::open, OutputFileStep::sync}) {
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "previous";
    beside_fail_one_step = false;
    std::string error;
    {
      OutputFileBeside temporary(target);
      temporary.close_for_database();
      build_database(temporary);
      beside_failing_step = step;
      beside_fail_one_step = true;
      try {
        temporary.publish("failed to publish");
      } catch (const std::runtime_error& failure) {
        error = failure.what();
      }
      beside_fail_one_step = false;
    }
    EXPECT_EQ(error, "failed to publish: " + std::string(std::strerror(EIO)));
    EXPECT_EQ(names_in_folder(dir_.path()), std::vector<std::string>{"out.db"});
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
  }
}

// How the output finished before the stop signal came.
enum class ReleasedOutput { published, destroyed };

// In a forked child: starts a database (with the journal and WAL files
// SQLite may leave beside it), a report that is finished and released, and
// a timeline left part-written, then stops on `signal_number`. Ends with
// status 2 when a temporary is missing before the signal and 3 when a step
// throws; the signal's own status otherwise.
[[noreturn]] void stop_with_outputs_under_way(const fs::path& folder, int signal_number, ReleasedOutput released) {
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  sigemptyset(&initial.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGINT, SIGTERM}) {
    sigaction(stop, &initial, nullptr);
    sigaddset(&stops, stop);
  }
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  remove_outputs_on_stop_signals();
  try {
    OutputFileBeside database(folder / "a.db");
    database.close_for_database();
    testing::write_file(database.path() + "-journal", "journal");
    testing::write_file(database.path() + "-wal", "wal");
    auto report = std::make_unique<OutputFileBeside>(folder / "b.md");
    const std::string finished = "finished report\n";
    if (!report->write(finished.data(), finished.size())) _exit(3);
    if (released == ReleasedOutput::published) {
      report->publish("failed to publish report");
    } else {
      report.reset();
    }
    OutputFileBeside timeline(folder / "c.json");
    const std::string part_written = "{\"traceEvents\": [";
    if (!timeline.write(part_written.data(), part_written.size())) _exit(3);
    for (const std::string& path :
         {database.path(), database.path() + "-journal", database.path() + "-wal", timeline.path()}) {
      if (!fs::exists(path)) _exit(2);
    }
    raise(signal_number);
  } catch (const std::exception&) {
    _exit(3);
  }
  _exit(4);
}

// A stop signal removes the temporaries (and SQLite's companions) of every
// output still unpublished, keeps an output finished before it and every
// file that was there before, and ends the program with 128 + the signal.
TEST(OutputFileBesideStop, RemovesEveryUnpublishedTemporaryAndKeepsWhatWasFinished) {
  struct Case {
    const char* what;
    int signal_number;
    ReleasedOutput released;
  };
  const Case cases[] = {
      {"SIGINT after the report was published", SIGINT, ReleasedOutput::published},
      {"SIGTERM after the report was published", SIGTERM, ReleasedOutput::published},
      {"SIGINT after the report was dropped unpublished", SIGINT, ReleasedOutput::destroyed},
      {"SIGTERM after the report was dropped unpublished", SIGTERM, ReleasedOutput::destroyed},
  };
  const std::string users_file = ".c.json.a1b2c3";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    testing::write_file(dir.path() / "a.db", "previous database\n");
    testing::write_file(dir.path() / "b.md", "previous report\n");
    testing::write_file(dir.path() / "c.json", "previous timeline\n");
    testing::write_file(dir.path() / users_file, "a user's file named like a temporary\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) stop_with_outputs_under_way(dir.path(), c.signal_number, c.released);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number);
    EXPECT_EQ(names_in_folder(dir.path()), (std::vector<std::string>{users_file, "a.db", "b.md", "c.json"}));
    EXPECT_EQ(testing::read_file(dir.path() / "a.db"), "previous database\n");
    EXPECT_EQ(testing::read_file(dir.path() / "b.md"),
              c.released == ReleasedOutput::published ? "finished report\n" : "previous report\n");
    EXPECT_EQ(testing::read_file(dir.path() / "c.json"), "previous timeline\n");
    EXPECT_EQ(testing::read_file(dir.path() / users_file), "a user's file named like a temporary\n");
  }
}

}  // namespace
}  // namespace quillmoth
