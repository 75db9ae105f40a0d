#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoth {

// One table of one database of a split Ascend profile directory.
struct SplitTableInventory {
  std::string database_path;  // the root as given, joined with the walked components
  std::string table_name;
  std::string create_sql;     // "" when sqlite_master holds no statement
  std::int64_t row_count = 0;
};

// The *.db files that lie in a folder named "sqlite" anywhere below the root,
// in byte order of their path texts. A root that is not a directory gives an
// empty list. Folders that cannot be opened for lack of permission are
// skipped; any other failure of the walk throws std::filesystem_error.
std::vector<std::string> list_split_profile_databases(const std::string& root);

// Every user table of every listed database, by database path, then by table
// name, with its CREATE statement and row count.
std::vector<SplitTableInventory> inventory_split_profile_databases(const std::string& root);

// The inventory the split loader and the augmented-database snapshot start from.
std::vector<SplitTableInventory> inventory_split_profile(const std::string& root);

}  // namespace quillmoth
