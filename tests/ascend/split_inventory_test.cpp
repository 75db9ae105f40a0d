/*
 * Tests how a split profile folder is listed and inventoried. `list_split_profile_databases` must
 * return, sorted by path text, only regular files ending in lower-case ".db" whose parent folder
 * is named "sqlite". It returns nothing for a root that is a file or is absent.
 * `inventory_split_profile` turns the listed databases into one entry per user table, with its
 * path, name, CREATE statement and row count. It throws `std::runtime_error` when a listed file is
 * not SQLite. `make_inventory_db` builds each fixture from SQL, creating its folders first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ascend/split_inventory.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates the parent folders before building the database from SQL. With an empty script this
// still leaves a database file, which the listing tests rely on. Returns the path as text so it
// compares directly with listing entries.
std::string make_inventory_db(const fs::path& path, std::string_view sql) {
  fs::create_directories(path.parent_path());
  testing::create_db_from_sql(path.string(), sql);
  return path.string();
}

// Sorting is by the whole path text, so the folder decides before the file name: "a/sqlite/x.db"
// comes before "b/sqlite/a.db", which comes before "device_0/..." and then "host/...".
TEST(SplitDatabaseListing, KeepsDatabasesInSqliteFoldersInPathTextOrder) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  const std::string device = make_inventory_db(root / "device_0/sqlite/ascend_task.db", "");
  const std::string runtime = make_inventory_db(root / "host/sqlite/runtime.db", "");
  const std::string a_first = make_inventory_db(root / "a/sqlite/x.db", "");
  const std::string b_second = make_inventory_db(root / "b/sqlite/a.db", "");
  // Each of the next five entries must be left out: a parent folder not named sqlite, a ".db.bak"
  // suffix, an upper-case ".DB", a text file, and a directory named like a database.
  make_inventory_db(root / "host/runtime.db", "");          // folder not named sqlite
  make_inventory_db(root / "host/sqlite/backup.db.bak", "");
  make_inventory_db(root / "host/sqlite/upper.DB", "");
  testing::write_file(root / "host/sqlite/notes.txt", "");
  fs::create_directories(root / "host/sqlite/folder.db");

  EXPECT_EQ(list_split_profile_databases(root.string()),
            (std::vector<std::string>{a_first, b_second, device, runtime}));
}

// A root that is itself a database file inside a sqlite folder lists nothing, and so does an
// absent root. The inventory of an absent root is empty rather than an error.
TEST(SplitDatabaseListing, ARootThatIsNoDirectoryListsNothing) {
  const TempDir dir;
  const std::string file = make_inventory_db(dir.path() / "sqlite/x.db", "");
  EXPECT_TRUE(list_split_profile_databases(file).empty());
  EXPECT_TRUE(list_split_profile_databases(dir.file("absent")).empty());
  EXPECT_TRUE(inventory_split_profile(dir.file("absent")).empty());
}

TEST(SplitTableInventory, ListsUserTablesWithTheirStatementAndRowCount) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  // Besides three tables, the host database has a view and an index, which must not appear. One
  // table name holds a space and a doubled quote, which SQL reads as a single quote.
  const std::string host = make_inventory_db(root / "host/sqlite/runtime.db",
                                   "CREATE TABLE ApiData (id INTEGER);"
                                   "INSERT INTO ApiData VALUES (1), (2), (3);"
                                   "CREATE TABLE \"odd \"\"name\" (x);"
                                   "INSERT INTO \"odd \"\"name\" VALUES (1);"
                                   "CREATE TABLE Empty (x);"
                                   "CREATE VIEW ApiView AS SELECT * FROM ApiData;"
                                   "CREATE INDEX ApiIndex ON ApiData (id);");
  const std::string device = make_inventory_db(root / "device_0/sqlite/ascend_task.db",
                                     "CREATE TABLE AscendTask (x); INSERT INTO AscendTask VALUES (1);");
  // A database with no tables adds no entries at all.
  make_inventory_db(root / "device_1/sqlite/empty.db", "");

  const std::vector<SplitTableInventory> inventory = inventory_split_profile(root.string());
  struct Expected {
    std::string database;
    std::string table;
    std::int64_t rows;
  };
  // Entries are ordered by database path and then by table name in byte order. Upper case sorts
  // before lower case, so ApiData, Empty and then the quoted name come in that order. Their counts
  // are 3, 0 and 1.
  const std::vector<Expected> expected = {
      {device, "AscendTask", 1}, {host, "ApiData", 3}, {host, "Empty", 0}, {host, "odd \"name", 1}};
  ASSERT_EQ(inventory.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(inventory[i].database_path, expected[i].database) << i;
    EXPECT_EQ(inventory[i].table_name, expected[i].table) << i;
    EXPECT_EQ(inventory[i].row_count, expected[i].rows) << expected[i].table;
  }
  // The statement is stored as SQLite records it, without the script's trailing semicolon.
  EXPECT_EQ(inventory[1].create_sql, "CREATE TABLE ApiData (id INTEGER)");
}

// A text file named runtime.db in a sqlite folder is still listed. Opening it as SQLite fails, and
// the whole inventory throws instead of skipping that file.
TEST(SplitTableInventory, AFileThatIsNoDatabaseFailsTheInventory) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  testing::write_file(root / "host/sqlite/runtime.db", "this is not an SQLite database, only text in its place\n");
  EXPECT_THROW(inventory_split_profile(root.string()), std::runtime_error);
}

}  // namespace
}  // namespace quillmoth
