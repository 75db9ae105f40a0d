/*
 * Checks how output paths reach SQLite. Each odd relative name in kOutputNames is opened from
 * inside a temporary working folder, for both the compatibility tables and the augmented database,
 * and must yield exactly one file of that literal name. An empty path is refused before any open.
 * A source database is attached read-only through a URI built by sqlite_file_uri. Every failure
 * message puts the caller's context text in front of SQLite's own message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/sqlite_reader.hpp"
#include "pipeline/output_tables.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::TempDir;
using testing::WorkingFolder;

// Collects only the bare names of the folder's direct entries, without recursing. A journal, a
// renamed file or a subfolder therefore shows up as an extra or different name in the compared
// set.
std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Names that SQLite would read as URIs or that URI decoding would change:
// each must become a file of exactly that name and nothing else.
const std::vector<std::string> kOutputNames = {
    "file:x.db?mode=memory", ":memory:", "with space.db", "hash#tag.db", "what?.db", "per%20cent.db",
};

TEST(OutputPaths, RelativeNamesOpenAsFilesInTheWorkingFolder) {
  for (const std::string& name : kOutputNames) {
    // A fresh folder for each name, so each check sees only the files that one open produced.
    const TempDir dir;
    {
      // The inner block ends before the listing, so everything made inside it has finished when
      // the folder is read.
      const WorkingFolder inside(dir.path());
      // The bare name is passed, so it resolves against the working folder set just above.
      ensure_all_compatibility_tables(name);
    }
    EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{name}) << name;
    // The file is read back by its full path, and the count must equal the full table count. That
    // shows the tables went into that file and not into an in-memory or differently named
    // database.
    EXPECT_EQ(testing::query_rows(dir.file(name), "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"),
              std::vector<std::string>{"56"})
        << name;
  }
}

TEST(OutputPaths, RelativeNamesOfTheAugmentedDatabaseOpenAsFiles) {
  for (const std::string& name : kOutputNames) {
    const TempDir dir;
    {
      const WorkingFolder inside(dir.path());
      // The connection and the table it creates belong to the block, so the file is closed before
      // its folder is listed.
      const OutputConnection db = open_augmented_db(name);
      exec_augmented_sql(db, "CREATE TABLE t (x)", "create");
    }
    EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{name}) << name;
  }
}

TEST(OutputPaths, EmptyPathIsRefused) {
  // An empty string gets a message of its own from each opener instead of being handed to SQLite.
  EXPECT_EQ(message_of([] { open_compatibility_sidecar(""); }), "failed to open compatibility sidecar: empty output path");
  EXPECT_EQ(message_of([] { open_augmented_db(""); }), "failed to open augmented DB: empty output path");
}

TEST(AugmentedDb, AttachesSourcesReadOnlyThroughFileUris) {
  const TempDir dir;
  // The space and the '#' in the source name would be misread in an unescaped URI, so attaching
  // this file exercises sqlite_file_uri's escaping.
  const std::string source = dir.file("src #1.db");
  testing::create_db_from_sql(source, "CREATE TABLE TASK (x); INSERT INTO TASK VALUES (7);");
  const OutputConnection db = open_augmented_db(dir.file("out.db"));
  exec_augmented_sql(db, "ATTACH " + quote_sql_literal(sqlite_file_uri(source) + "?mode=ro") + " AS src",
                     "attach");
  // Reading 7 back proves that the attach found the intended file rather than creating an empty
  // one.
  EXPECT_EQ(query_augmented_count(db, "SELECT x FROM src.\"TASK\"", "count"), 7);
  // The mode=ro parameter makes writes through src fail, and the error carries the given context
  // as its prefix.
  EXPECT_EQ(message_of([&] { exec_augmented_sql(db, "INSERT INTO src.TASK VALUES (8)", "snapshot"); }),
            "snapshot: attempt to write a readonly database");
}

TEST(AugmentedDb, FailuresCarryTheCallersContext) {
  const TempDir dir;
  // The open fails when the parent folder does not exist, so no parent folders are created.
  EXPECT_EQ(message_of([&] { open_augmented_db(dir.file("missing/out.db")); }),
            "failed to open augmented DB: unable to open database file");
  const OutputConnection db = open_augmented_db(dir.file("out.db"));
  // Statements run in order and stop at the first error, so table a already exists when the SELECT
  // on nope fails.
  EXPECT_EQ(message_of([&] { exec_augmented_sql(db, "CREATE TABLE a (x); SELECT * FROM nope", "catalog"); }),
            "catalog: no such table: nope");
  EXPECT_EQ(query_augmented_count(db, "SELECT COUNT(*) FROM a", "count"), 0)
      << "statements before the failing one stay executed";
  // The arithmetic result -3 comes back as 0, so a negative value does not pass through unchanged.
  EXPECT_EQ(query_augmented_count(db, "SELECT 2 - 5", "count"), 0);
  // The table is empty, so there is no row to read and the call fails. Only the context prefix of
  // the message is checked.
  EXPECT_EQ(message_of([&] { query_augmented_count(db, "SELECT x FROM a", "rows"); }).rfind("rows: ", 0), 0u);
  // A prepare error is reported with the caller's context in the same way.
  EXPECT_EQ(message_of([&] { query_augmented_count(db, "SELECT FROM", "bad"); }),
            "bad: near \"FROM\": syntax error");
}

}  // namespace
}  // namespace quillmoth
