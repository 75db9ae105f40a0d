#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace
}  // namespace quillmoth
