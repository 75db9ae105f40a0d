/*
 * Finds the SQLite files of a split profile directory and lists every user table in them.
 * list_split_profile_databases walks the root for *.db files inside folders named "sqlite" and
 * sorts the paths. inventory_database opens each file read-only and prepares the sqlite_master
 * listing before any other read, so a file that is not a valid database fails with its path in the
 * message. It then counts the rows of each listed table. Entries are appended by database path,
 * then by table name.
 */
#include "ascend/split_inventory.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "ascend/sqlite_access.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

using ascend_sqlite_detail::ProfileStatement;
using ascend_sqlite_detail::ReadOnlyDatabase;

bool is_split_database_file(const fs::path& path) {
  std::error_code ec;
  // A failed file-type check sets ec instead of throwing and counts as not a regular file.
  return path.extension() == ".db" && path.parent_path().filename() == "sqlite" && fs::is_regular_file(path, ec);
}

// COUNT(*) of one table; the name comes from the database's own schema, so it
// is quoted, never pasted.
std::int64_t count_table_rows(const ReadOnlyDatabase& db, const std::string& table_name,
                              const std::string& error_prefix) {
  const ProfileStatement count(db, "SELECT COUNT(*) FROM " + quote_sql_identifier(table_name));
  // A count that yields no row is treated as 0.
  if (!sqlite_profile_detail::step_row(count, error_prefix)) return 0;
  return ascend_sqlite_detail::column_non_negative(count, 0);
}

// The table listing of one database. A file that is no SQLite database, or
// whose schema is corrupt, fails here, first of all reads, and the error
// names the file.
std::unique_ptr<ProfileStatement> prepare_table_listing(const ReadOnlyDatabase& db, const std::string& error_prefix) {
  try {
    return std::make_unique<ProfileStatement>(
        db, "SELECT name, COALESCE(sql, '') FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name");
  } catch (const std::runtime_error& error) {
    // Only runtime_error is rewrapped, with the database path prepended to the SQLite message.
    throw std::runtime_error(error_prefix + error.what());
  }
}

void inventory_database(const std::string& database_path, std::vector<SplitTableInventory>& inventory) {
  const ReadOnlyDatabase db(database_path);
  const std::string error_prefix = "failed to inventory split SQLite DB: " + database_path + ": ";
  const std::unique_ptr<ProfileStatement> listing = prepare_table_listing(db, error_prefix);
  const ProfileStatement& tables = *listing;
  while (sqlite_profile_detail::step_row(tables, error_prefix)) {
    SplitTableInventory table;
    table.database_path = database_path;
    table.table_name = ascend_sqlite_detail::column_text(tables, 0);
    table.create_sql = ascend_sqlite_detail::column_text(tables, 1);
    // Each COUNT runs on the same connection while the listing statement is still being stepped.
    table.row_count = count_table_rows(db, table.table_name, error_prefix);
    inventory.push_back(std::move(table));
  }
}

}  // namespace

std::vector<std::string> list_split_profile_databases(const std::string& root) {
  std::vector<std::string> databases;
  std::error_code ec;
  // A root that is missing, or whose check fails, yields an empty list without throwing.
  if (!fs::is_directory(root, ec)) return databases;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied), end; it != end;
       ++it) {
    if (is_split_database_file(it->path())) databases.push_back(it->path().string());
  }
  // The directory walk's order is unspecified, so the paths are sorted by their text.
  std::sort(databases.begin(), databases.end());
  return databases;
}

std::vector<SplitTableInventory> inventory_split_profile_databases(const std::string& root) {
  std::vector<SplitTableInventory> inventory;
  for (const std::string& database_path : list_split_profile_databases(root)) {
    inventory_database(database_path, inventory);
  }
  return inventory;
}

std::vector<SplitTableInventory> inventory_split_profile(const std::string& root) {
  return inventory_split_profile_databases(root);
}

}  // namespace quillmoth
