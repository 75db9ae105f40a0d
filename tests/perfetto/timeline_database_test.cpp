/*
 * Checks the probe that recognizes a queryable database timeline by its metadata marker, and the
 * helpers that open such a database, prepare statements on it and look up schema objects in it.
 * Each case builds its database from SQL in a fresh temporary folder. Failures are compared by
 * their exact messages, which name the failing part and, for a query, repeat its SQL.
 */
#include "perfetto/timeline_database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

TEST(IsQueryableDatabaseTimeline, AcceptsOnlyTheArtifactKindMarker) {
  struct Case {
    const char* what;
    const char* sql;  // null: no database is made
    bool accepted;
  };
  // Only the key/value pair artifact_kind = queryable_database_timeline in quillmoth_metadata is
  // accepted, whether a table stores it or a view yields it; a missing value column, another kind,
  // or a database without the metadata object are all refused.
  const Case cases[] = {
      {"the marker row", "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);"
                         "INSERT INTO quillmoth_metadata VALUES ('artifact_kind','queryable_database_timeline');",
       true},
      {"a view holding the marker", "CREATE VIEW quillmoth_metadata AS SELECT 'artifact_kind' AS key, "
                                    "'queryable_database_timeline' AS value;",
       true},
      {"another artifact kind", "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);"
                                "INSERT INTO quillmoth_metadata VALUES ('artifact_kind','compatibility_sidecar');",
       false},
      {"metadata without the marker", "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);", false},
      {"metadata without a value column", "CREATE TABLE quillmoth_metadata(key TEXT);", false},
      {"a profiler database", "CREATE TABLE TASK(x INTEGER);", false},
      {"no file at all", nullptr, false},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's database from being seen by the next.
    const TempDir dir;
    const std::string path = dir.file("t.db");
    if (c.sql != nullptr) testing::create_db_from_sql(path, c.sql);
    EXPECT_EQ(is_queryable_database_timeline(path), c.accepted) << c.what;
    if (c.sql == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "the probe creates nothing";
    }
  }
  const TempDir dir;
  // A file that exists but is not SQLite is refused, not reported as an error.
  EXPECT_FALSE(is_queryable_database_timeline(testing::write_file(dir.path() / "notes.db", "not a database\n")));
}

TEST(TimelineDatabase, TrustsTheSchemaOfItsOwnJsonViews) {
  // A --context database checks its records with json_valid() in the schema;
  // an untrusted schema would refuse every query of it.
  const TempDir dir;
  const std::string path = dir.file("t.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE record(raw TEXT CHECK (json_valid(raw)));"
                              "INSERT INTO record VALUES ('{\"a\":1}');"
                              "CREATE VIEW record_a AS SELECT json_extract(raw, '$.a') AS a FROM record;");
  const SqliteConnection db = open_timeline_database(path);
  const SqliteStatement statement = prepare_timeline_statement(db, "SELECT a FROM record_a");
  // The view reads through json_extract over a table whose CHECK calls json_valid, and still
  // yields the stored a of 1.
  ASSERT_TRUE(statement.step_row(kPerfettoQueryFailed));
  EXPECT_EQ(sqlite3_column_int(statement.handle(), 0), 1);
  // timeline_table_exists finds views as well as tables, and is false for a name that is absent.
  EXPECT_TRUE(timeline_table_exists(db, "record_a"));
  EXPECT_FALSE(timeline_table_exists(db, "record_b"));
}

TEST(TimelineDatabase, FailuresNameThePartAndTheQuery) {
  const TempDir dir;
  // Opening a missing file fails instead of creating it, and SQLite's own reason follows the fixed
  // prefix.
  EXPECT_EQ(testing::message_of([&] { open_timeline_database(dir.file("missing.db")); }),
            "failed to open queryable database timeline: unable to open database file");
  const std::string path = dir.file("t.db");
  testing::create_db_from_sql(path, "CREATE TABLE t(x INTEGER); CREATE INDEX t_x ON t(x);");
  const SqliteConnection db = open_timeline_database(path);
  EXPECT_TRUE(timeline_table_exists(db, "t_x")) << "an index counts as a schema object";
  // A prepare error gives the prefix, SQLite's message, a line feed, then the SQL exactly as
  // passed.
  EXPECT_EQ(testing::message_of([&] { prepare_timeline_statement(db, "SELECT y FROM t"); }),
            "Perfetto export query failed: no such column: y\nSELECT y FROM t");
}

}  // namespace
}  // namespace quillmoth
