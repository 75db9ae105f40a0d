#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/sqlite_reader.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// Only the access is set, and the other open flags keep their defaults. Tests that create tables
// need this, because the default flags open read-only, as the open-failure test shows.
constexpr SqliteOpenFlags kWritable{.access = SqliteAccess::read_write_create};

// "test database" is the name that appears in error texts, such as "failed to open test database:
// ...".
SqliteConnection open_writable(const std::string& path) {
  return SqliteConnection(path, kWritable, "test database", "no handle");
}

// The SqliteError `fn` throws; a missing or different exception fails.
template <class Fn>
std::optional<SqliteError> sqlite_error_of(Fn&& fn) {
  // The error is copied into the optional so that what(), code() and sqlite_message() can still be
  // read after the catch. An exception of any other type is not caught here and ends the test.
  try {
    fn();
  } catch (const SqliteError& error) {
    return error;
  }
  // This is reached only when fn returned normally. ADD_FAILURE does not stop the test, so every
  // caller checks the optional with ASSERT_TRUE before it dereferences it.
  ADD_FAILURE() << "no SqliteError thrown";
  return std::nullopt;
}

std::int64_t pragma_value(const SqliteConnection& db, const std::string& pragma) {
  const SqliteStatement query(db.handle(), "PRAGMA " + pragma, "pragma: ");
  query.step_one_row("pragma: ");
  return column_int64_or(query, 0, -1);
}

// SQLite compares identifiers with ASCII case folding only, so a column test
// must find "modelId" in a table declaring "MODELID" (a query naming either
// reads it), while "É" and "é" stay different names.
TEST(HasColumn, ComparesNamesAsSqliteDoes) {
  // The table declares an all-capitals ASCII name, a non-ASCII name, and a name with embedded
  // double quotes, which is escaped in the SQL by doubling them. The empty string passed to
  // exec_sqlite is its error prefix.
  const TempDir dir;
  const SqliteConnection db = open_writable(dir.file("c.db"));
  exec_sqlite(db.handle(), "CREATE TABLE TASK (MODELID INTEGER, \"É\" TEXT, \"odd \"\"name\"\"\" TEXT)", "");
  struct Case {
    const char* what;
    const char* table;
    const char* column;
    bool found;
  };
  // "modelId" and "MODELID" differ only in ASCII case, so the lookup finds the column. "é" and "É"
  // differ outside ASCII, so it does not. If the injection row's table name were pasted into SQL,
  // the DROP would remove TASK, and the table_columns check after this loop would find no columns.
  const std::vector<Case> cases = {
      {"same spelling", "TASK", "MODELID", true},
      {"letters in other case", "TASK", "modelId", true},
      {"table name in other case", "task", "modelid", true},
      {"a prefix is no match", "TASK", "MODEL", false},
      {"a longer name is no match", "TASK", "MODELIDS", false},
      {"non-ASCII letters compare exactly", "TASK", "é", false},
      {"non-ASCII name itself", "TASK", "É", true},
      {"quotes inside a name", "TASK", "odd \"name\"", true},
      {"missing table", "MISSING", "MODELID", false},
      {"table name is bound, never pasted", "TASK'); DROP TABLE TASK; --", "MODELID", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_column(db, c.table, c.column, "inspect: "), c.found) << c.what;
  // The declared spellings come back in declaration order, and the quoted name comes back without
  // its SQL escaping.
  EXPECT_EQ(table_columns(db, "TASK", "inspect: "), (std::vector<std::string>{"MODELID", "É", "odd \"name\""}))
      << "declared names, in column order";
  // A missing table gives an empty list rather than an error.
  EXPECT_TRUE(table_columns(db, "MISSING", "inspect: ").empty());
}

TEST(SqliteStatement, StepErrorMidwayIsAnErrorNotTheEndOfRows) {
  const TempDir dir;
  const SqliteConnection db = open_writable(dir.file("s.db"));
  // The prefix is empty because a failure in this setup is not part of what the test checks.
  exec_sqlite(db.handle(), "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)", "");
  // The second row overflows abs(), which SQLite reports while stepping (a
  // scan in rowid order, no sort that would evaluate every row up front).
  const SqliteStatement query(
      db.handle(), "SELECT CASE WHEN x = 2 THEN abs(-9223372036854775807 - 1) ELSE x END FROM t", "prepare: ");
  // The first step reads the row with x = 1, which needs no abs() call.
  ASSERT_TRUE(query.step_row("read t: "));
  EXPECT_EQ(column_int64_or(query, 0, -1), 1);
  // The literal is the smallest int64, and abs() of it has no positive int64 value. SQLite
  // therefore fails on the second step, and step_row must throw instead of returning false as it
  // would at the end of the rows.
  const auto error = sqlite_error_of([&] { query.step_row("read t: "); });
  ASSERT_TRUE(error);
  // what() is the caller's prefix followed directly by SQLite's message, and the message alone is
  // also kept in sqlite_message().
  EXPECT_EQ(std::string(error->what()), "read t: integer overflow");
  EXPECT_EQ(error->sqlite_message(), "integer overflow");
  EXPECT_EQ(error->code(), SQLITE_ERROR);

  // No row has x > 9, so step_one_row must throw. Only the prefix is checked, because the rest of
  // the text is not fixed here.
  const SqliteStatement empty(db.handle(), "SELECT x FROM t WHERE x > 9", "prepare: ");
  const auto no_row = sqlite_error_of([&] { empty.step_one_row("count: "); });
  ASSERT_TRUE(no_row);
  EXPECT_EQ(std::string(no_row->what()).rfind("count: ", 0), 0u) << "a query that must yield a row yields none";
}

TEST(SqliteConnection, CloseWithALiveStatementIsReportedAndRetried) {
  const TempDir dir;
  SqliteConnection db = open_writable(dir.file("c.db"));
  // The statement sits in an optional so that it can be finalized partway through the test while
  // the connection stays alive.
  std::optional<SqliteStatement> live(std::in_place, db.handle(), "SELECT 1", "prepare: ");
  // SQLite will not close a connection that still has an unfinalized statement, and it returns
  // SQLITE_BUSY. The thrown text is "failed to close " plus the connection's name plus SQLite's
  // message.
  const auto refused = sqlite_error_of([&] { db.close(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), SQLITE_BUSY);
  EXPECT_EQ(std::string(refused->what()),
            "failed to close test database: unable to close due to unfinalized statements or unfinished backups");
  ASSERT_NE(db.handle(), nullptr) << "a refused close keeps the connection usable";
  exec_sqlite(db.handle(), "CREATE TABLE after_refusal (x)", "still open: ");

  // The statement is finalized first. The close then succeeds and clears the handle, and a second
  // close does nothing.
  live.reset();
  db.close();
  EXPECT_EQ(db.handle(), nullptr);
  db.close();  // closing a closed holder does nothing
}

TEST(SqliteConnection, OpenFailuresCarrySqliteCodeAndMessage) {
  const TempDir dir;
  // The parent folder does not exist, so SQLite cannot create the file. Codes are masked with 0xFF
  // because an extended SQLite result code carries its primary code in the low byte.
  const auto missing_folder = sqlite_error_of([&] { open_writable(dir.file("missing/c.db")); });
  ASSERT_TRUE(missing_folder);
  EXPECT_EQ(std::string(missing_folder->what()), "failed to open test database: unable to open database file");
  EXPECT_EQ(missing_folder->code() & 0xFF, SQLITE_CANTOPEN);

  const std::string absent = dir.file("absent.db");
  // Default flags open read-only, so a missing file is an error instead of being created.
  const auto read_only = sqlite_error_of([&] { SqliteConnection(absent, SqliteOpenFlags{}, "input", "no handle"); });
  ASSERT_TRUE(read_only);
  EXPECT_EQ(read_only->code() & 0xFF, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(absent)) << "a read-only open never creates the file";
}

// The settings are flags of the open: profiler inputs are opened with trusted
// schema off, a reader of trusted files may ask for it on, and a read-only
// connection refuses every write.
TEST(SqliteConnection, OpenFlagsSetWhatTheyName) {
  const TempDir dir;
  const std::string path = dir.file("f.db");
  // The file is created beforehand by the fixture, because the connections below open it with the
  // default read-only access.
  testing::create_db_from_sql(path, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  struct Case {
    const char* what;
    SqliteSwitch trusted_schema;
    SqliteSwitch defensive;
    std::int64_t expected_trusted;
    int expected_defensive;
  };
  // The two cases swap both switches, so each setting is seen both on and off.
  const std::vector<Case> cases = {
      {"trusted schema off, defensive on", SqliteSwitch::off, SqliteSwitch::on, 0, 1},
      {"trusted schema on, defensive off", SqliteSwitch::on, SqliteSwitch::off, 1, 0},
  };
  for (const Case& c : cases) {
    // Access keeps its read-only default, so each case also checks that writes are refused.
    const SqliteConnection db(path, SqliteOpenFlags{.defensive = c.defensive, .trusted_schema = c.trusted_schema},
                              "input", "no handle");
    EXPECT_EQ(pragma_value(db, "trusted_schema"), c.expected_trusted) << c.what;
    int defensive = -1;
    // A negative value asks SQLite to report the setting without changing it.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, c.expected_defensive) << c.what;
    const auto write = sqlite_error_of([&] { exec_sqlite(db.handle(), "INSERT INTO t VALUES (2)", "write: "); });
    ASSERT_TRUE(write) << c.what;
    // The write fails with the primary code SQLITE_READONLY, whichever switches are set.
    EXPECT_EQ(write->code() & 0xFF, SQLITE_READONLY) << c.what;
  }
  // No flags are given here, so this check shows that ReadOnlyDatabase turns trusted schema off by
  // itself.
  const sqlite_profile_detail::ReadOnlyDatabase profile(path);
  EXPECT_EQ(pragma_value(profile, "trusted_schema"), 0) << "profiler inputs never trust their schema";
}

// A no-follow open follows linked folders anywhere in the path (a linked
// home or scratch folder) but refuses a link in place of the file itself.
TEST(SqliteConnection, NoFollowFollowsLinkedFoldersAndRefusesALinkedFile) {
  namespace fs = std::filesystem;
  // The layout is real/ with inner/, dir/link pointing to real, real/inner_link pointing to
  // real/inner, and real/file_link.db pointing to target.db, which holds only table "kept".
  // WorkingFolder makes the relative case resolve against dir.
  const TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real, dir.path() / "link");
  fs::create_directory_symlink(real / "inner", real / "inner_link");
  const std::string target = (real / "target.db").string();
  testing::create_db_from_sql(target, "CREATE TABLE kept (x);");
  fs::create_symlink(target, real / "file_link.db");
  const testing::WorkingFolder here(dir.path());

  struct Case {
    const char* what;
    std::string path;
    const char* created;  // the file the open made, relative to real/; null when refused
  };
  // Each created path is where the open should land once the links are resolved. For example,
  // link/inner_link/b.db becomes real/inner/b.db.
  const Case cases[] = {
      {"file in a linked folder", dir.file("link/a.db"), "a.db"},
      {"file under two linked folders", dir.file("link/inner_link/b.db"), "inner/b.db"},
      {"relative path through a linked folder", "link/c.db", "c.db"},
      {"link in place of the file", (real / "file_link.db").string(), nullptr},
      {"link in place of the file in a linked folder", dir.file("link/file_link.db"), nullptr},
  };
  constexpr SqliteOpenFlags kNoFollow{.access = SqliteAccess::read_write_create, .no_follow = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.created != nullptr) {
      // The connection is closed before the check so that the separate connection in query_rows
      // reads the table that was written.
      SqliteConnection db(c.path, kNoFollow, "test database", "no handle");
      exec_sqlite(db.handle(), "CREATE TABLE written (x)", "write: ");
      db.close();
      // Only "written" is listed, so the open made a new file at the resolved path.
      EXPECT_EQ(testing::query_rows((real / c.created).string(), "SELECT name FROM sqlite_master"),
                std::vector<std::string>{"written"});
      continue;
    }
    // Unlike the other checks, the full extended code is compared here, because
    // SQLITE_CANTOPEN_SYMLINK is what tells a refused link apart from other open failures.
    const auto refused = sqlite_error_of([&] { SqliteConnection(c.path, kNoFollow, "test database", "no handle"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::string(refused->what()), "failed to open test database: unable to open database file");
    EXPECT_EQ(refused->code(), SQLITE_CANTOPEN_SYMLINK);
    // target.db still holds only "kept", so a refused open wrote nothing through the link.
    EXPECT_EQ(testing::query_rows(target, "SELECT name FROM sqlite_master"), std::vector<std::string>{"kept"});
  }
}

// Only an open that asks for the immutable fallback takes it; the profile
// reader asks for it.
TEST(SqliteConnection, ImmutableFallbackOnlyWhereAskedFor) {
  const TempDir dir;
  const std::string path = dir.file("wal.db");
  // WAL mode is needed because the fallback is the one taken when a WAL database cannot be read
  // normally.
  testing::create_db_from_sql(path, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  // The switch applies to the whole process. Both results are captured before it is turned off, so
  // the checks run with normal behaviour restored.
  SqliteConnection::force_immutable_fallback_for_testing(true);
  const bool plain_immutable = SqliteConnection(path, SqliteOpenFlags{}, "input", "no handle").opened_immutable();
  const bool profile_immutable = sqlite_profile_detail::ReadOnlyDatabase(path).opened_immutable();
  SqliteConnection::force_immutable_fallback_for_testing(false);
  EXPECT_FALSE(plain_immutable);
  EXPECT_TRUE(profile_immutable);
}

}  // namespace
}  // namespace quillmoth
