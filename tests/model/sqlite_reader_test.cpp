/*
 * Checks the read-only profile reader: how ReadOnlyDatabase opens a file, how ProfileStatement
 * prepares queries, the free bind, step and column helpers that act on a statement, SQL quoting,
 * and the immutable fallback for WAL databases. The error texts are checked either in full or by
 * their prefix, using message_of, which returns the text of the exception a call throws. Tests
 * that force the fallback switch, which applies to the whole process, turn it off on every path,
 * so later tests open files normally.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "model/sqlite_reader.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using sqlite_profile_detail::ProfileStatement;
using sqlite_profile_detail::ReadOnlyDatabase;
using testing::TempDir;
using testing::message_of;

// The path appears in the text exactly as it was given. SQLite's reason follows it and is not
// checked here.
TEST(ReadOnlyDatabase, MissingFileFailsWithThePathAsGiven) {
  const TempDir dir;
  const std::string path = dir.file("absent.db");
  const std::string message = message_of([&] { ReadOnlyDatabase db(path); });
  // rfind(prefix, 0) == 0 tests whether the message starts with prefix.
  EXPECT_EQ(message.rfind("failed to open read-only SQLite profile '" + path + "': ", 0), 0u) << message;
  EXPECT_FALSE(std::filesystem::exists(path)) << "a read-only open never creates the file";
}

TEST(ReadOnlyDatabase, PrepareFailureNamesSqliteMessageAndTheWholeQuery) {
  const TempDir dir;
  const std::string path = dir.file("p.db");
  // A real table makes the file a valid database, so the only failure left is the unknown table in
  // the query.
  testing::create_db_from_sql(path, "CREATE TABLE TASK (startNs INTEGER);");
  const ReadOnlyDatabase db(path);
  const std::string sql = "SELECT x FROM NO_SUCH_TABLE";
  // The text joins a fixed prefix, SQLite's message and "; sql=" followed by the whole query.
  EXPECT_EQ(message_of([&] { ProfileStatement statement(db, sql); }),
            "failed to prepare SQLite profile query: no such table: NO_SUCH_TABLE; sql=" + sql);
}

TEST(ReadOnlyDatabase, CannotWriteAndTrustsNoSchema) {
  const TempDir dir;
  const std::string path = dir.file("p.db");
  testing::create_db_from_sql(path, "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (1);");
  const ReadOnlyDatabase db(path);
  // Any result other than SQLITE_OK counts as a refused write.
  EXPECT_NE(sqlite3_exec(db.handle(), "INSERT INTO TASK VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  int trusted = -1;
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
  EXPECT_EQ(trusted, 0);
  int defensive = -1;
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  // A plain rollback-journal database opens normally, so the immutable fallback is not taken.
  EXPECT_FALSE(db.opened_immutable());
}

TEST(ProfileStatement, BindsValuesAndRefusedBindsNameTheParameter) {
  const TempDir dir;
  const std::string path = dir.file("p.db");
  testing::create_db_from_sql(path, "CREATE TABLE t (a);");
  const ReadOnlyDatabase db(path);
  using namespace sqlite_profile_detail;
  // Parameters are numbered from 1. The first is added to 1, and the second goes through hex() so
  // that each bound byte can be seen.
  const ProfileStatement s(db, "SELECT ? + 1, hex(?)");
  bind_int64(s, 1, 41);
  bind_text(s, 2, std::string_view("a\0b", 3));
  ASSERT_TRUE(step_row(s, "step: "));
  EXPECT_EQ(column_int64_or(s, 0, -1), 42);
  // The bytes 'a', 0 and 'b' show in hex as 61, 00 and 62, so a bind that stopped at the NUL would
  // give "61".
  EXPECT_EQ(column_text(s, 1), "610062") << "every byte of the view is bound, a NUL included";
  // The statement has two parameters, so index 3 is refused. The message names the index and has a
  // non-empty SQLite reason after the prefix.
  const std::string message = message_of([&] { bind_int64(s, 3, 7); });
  EXPECT_EQ(message.rfind("failed to bind SQLite profile query parameter 3: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("failed to bind SQLite profile query parameter 3: ").size()) << message;
  // Index 0 is also out of range, because SQLite numbers parameters from 1.
  EXPECT_THROW(bind_text(s, 0, "x"), std::runtime_error);
}

TEST(ColumnReaders, NullsFallBackAndTextStopsAtNul) {
  const TempDir dir;
  const std::string path = dir.file("p.db");
  testing::create_db_from_sql(path, "CREATE TABLE t (a, b, c);");
  const ReadOnlyDatabase db(path);
  // The columns, in order, are NULL, zero, a negative number, a positive number, text with an
  // embedded NUL, a real number and a numeric string.
  const ProfileStatement s(db, "SELECT NULL, 0, -5, 7, 'ab' || char(0) || 'cd', 42.9, '12'");
  ASSERT_TRUE(sqlite_profile_detail::step_row(s, "step: "));
  using namespace sqlite_profile_detail;
  // Only NULL takes the fallback, and a stored 0 still reads as 0.
  EXPECT_EQ(column_int64_or(s, 0, -1), -1);
  EXPECT_EQ(column_int64_or(s, 1, -1), 0);
  // column_non_negative turns both -5 and NULL into 0.
  EXPECT_EQ(column_non_negative(s, 2), 0);
  EXPECT_EQ(column_non_negative(s, 0), 0);
  EXPECT_EQ(column_non_negative(s, 3), 7);
  EXPECT_EQ(column_text(s, 0), "");
  // column_text stops at the first NUL, so "cd" is lost.
  EXPECT_EQ(column_text(s, 4), "ab");
  // The real number 42.9 is truncated to 42, and the string '12' is converted to 12.
  EXPECT_EQ(column_int64_or(s, 5, -1), 42);
  EXPECT_EQ(column_int64_or(s, 6, -1), 12);
  // The query gives one row, so the second step reports the end of the rows.
  EXPECT_FALSE(step_row(s, "step: "));
}

TEST(Quoting, IdentifiersLiteralsAndUris) {
  // The embedded quote is doubled and the result is wrapped in quotes, giving the six characters
  // "a""b".
  EXPECT_EQ(quote_sql_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_sql_identifier("a\"b").size(), 6u);
  EXPECT_EQ(quote_sql_identifier(""), "\"\"");
  EXPECT_EQ(quote_sql_identifier("TASK"), "\"TASK\"");
  EXPECT_EQ(quote_sql_literal("it's"), "'it''s'");
  // Space, '?', '#' and '%' become %20, %3F, %23 and %25, and '/' is kept. The URI starts with
  // "file:" followed directly by the absolute path.
  EXPECT_EQ(sqlite_file_uri("/tmp/a b/x?y#z%.db"), "file:/tmp/a%20b/x%3Fy%23z%25.db");
}

// A WAL database whose -shm file cannot be created opens read-only but fails
// its first read; the reader then reopens it immutable. Running as root no
// folder refuses the file, so the fallback is forced here.
TEST(ReadOnlyDatabase, WalDatabaseReadsThroughTheImmutableFallback) {
  const TempDir dir;
  // The name holds a space, '?', '#' and '%', so the immutable reopen only finds the file if its
  // URI escapes them.
  const std::string path = dir.file("wal ?#%.db");
  testing::create_db_from_sql(path,
                              "PRAGMA journal_mode=WAL; CREATE TABLE TASK (startNs INTEGER);"
                              "INSERT INTO TASK VALUES (1), (2), (3);");
  // The catch turns the switch off before it rethrows, so a failed check or a throw cannot leave
  // it on for later tests.
  ReadOnlyDatabase::force_immutable_fallback_for_testing(true);
  try {
    const ReadOnlyDatabase db(path);
    EXPECT_TRUE(db.opened_immutable());
    const ProfileStatement s(db, "SELECT COUNT(*) FROM TASK");
    ASSERT_TRUE(sqlite_profile_detail::step_row(s, "count: "));
    EXPECT_EQ(sqlite_profile_detail::column_int64_or(s, 0, -1), 3);
  } catch (...) {
    ReadOnlyDatabase::force_immutable_fallback_for_testing(false);
    throw;
  }
  ReadOnlyDatabase::force_immutable_fallback_for_testing(false);
}

TEST(ReadOnlyDatabase, WalDatabaseInAFolderThatRefusesTheShmFile) {
  // Root can create files in a read-only folder, so this test cannot set up its case and is
  // skipped.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: every folder accepts the -shm file";
  const TempDir dir;
  const auto folder = dir.path() / "ro";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "wal.db").string();
  testing::create_db_from_sql(path, "PRAGMA journal_mode=WAL; CREATE TABLE T (a); INSERT INTO T VALUES (1);");
  // The owner keeps read and execute but loses write, so SQLite cannot create the -shm file beside
  // the database, and the reader must fall back to an immutable open.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const ReadOnlyDatabase db(path);
  EXPECT_TRUE(db.opened_immutable());
  const ProfileStatement s(db, "SELECT a FROM T");
  ASSERT_TRUE(sqlite_profile_detail::step_row(s, "read: "));
  EXPECT_EQ(sqlite_profile_detail::column_int64_or(s, 0, -1), 1);
}

TEST(ReadOnlyDatabase, ReadsTheWalSampleFromAPrivateCopy) {
  const TempDir dir;
  // The macro copies the sample into dir, naming the copy path, or skips the test if the sample is
  // absent.
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "ascend/level1_rank0_ascend_pytorch_profiler_0.db");
  const ReadOnlyDatabase db(path);
  const ProfileStatement s(db, "SELECT COUNT(*) FROM TASK");
  ASSERT_TRUE(sqlite_profile_detail::step_row(s, "count: "));
  EXPECT_EQ(sqlite_profile_detail::column_int64_or(s, 0, -1), 552);
}

}  // namespace
}  // namespace quillmoth
