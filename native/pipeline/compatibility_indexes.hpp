#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// One lookup index of a sidecar table. A column may end in " DESC".
struct CompatibilityIndex {
  std::string_view name;
  std::string_view table;
  std::vector<std::string_view> columns;  // in key order
  bool unique = false;
};

// The indexes of the runtime call, device work and relation tables, which
// the scheduler-context import needs before the rest.
const std::vector<CompatibilityIndex>& runtime_lookup_indexes();

// Every other index of the sidecar tables, in creation order. The UNIQUE
// ones state what the writers guarantee (unique ids, one interval per right
// anchor, one symbol normalisation per anchor), so a violation fails loudly.
const std::vector<CompatibilityIndex>& compatibility_indexes();

// "CREATE [UNIQUE ]INDEX IF NOT EXISTS name ON table(col, ...)".
std::string render_create_index(const CompatibilityIndex& index);

// Create the indexes on the caller's connection, inside the caller's
// transaction if any; an index of the same name is left as it is. A failure
// (a missing column, duplicate values under a UNIQUE index) throws
// SqliteError "failed to materialize compatibility sidecar: " and SQLite's
// message. create_compatibility_indexes creates the runtime lookup indexes
// first.
void create_runtime_lookup_indexes(sqlite3* db);
void create_compatibility_indexes(sqlite3* db);

}  // namespace quillmoth
