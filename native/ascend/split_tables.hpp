#pragma once

// Finding and testing the tables of a split Ascend profile directory, on
// the inventory of all its databases.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascend/split_inventory.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The SourceRefId of every table of the directory, by split_source_key.
using SplitSourceRefMap = std::unordered_map<std::string, SourceRefId>;

// The database path, a newline and the table name.
std::string split_source_key(const SplitTableInventory& table);

// The first table of that name (exact bytes) in inventory order, or null.
const SplitTableInventory* find_split_table(const std::vector<SplitTableInventory>& inventory,
                                            std::string_view table_name);

// Every table of that name, in inventory order.
std::vector<const SplitTableInventory*> find_split_tables(const std::vector<SplitTableInventory>& inventory,
                                                          std::string_view table_name);

// False for null; otherwise whether the table has every listed column,
// asked over a connection of its own.
bool split_table_is_usable(const SplitTableInventory* table, std::span<const char* const> required_columns);

std::vector<const SplitTableInventory*> select_usable_split_tables(
    const std::vector<const SplitTableInventory*>& tables, std::span<const char* const> required_columns);

// The device of a database below device_<n>/sqlite/: n truncated to 32
// bits (leading digits only, so device_12x is 12); 0 for any other path.
std::uint32_t split_device_id(const SplitTableInventory& table);

// The invalid id for null; throws std::out_of_range for a table the map lacks.
SourceRefId lookup_split_source_ref(const SplitSourceRefMap& source_refs, const SplitTableInventory* table);

// The column's text (NULL as the empty text) interned as a symbol, without
// a copy of the text unless it is new.
SymbolId intern_text_column(NativeIr& profile, const sqlite_profile_detail::ProfileStatement& statement, int column);

// "failed to load split " + what + ": " + the database path + ": ", the
// prefix of a failed read, so that the error names the file.
std::string split_read_error_prefix(std::string_view what, const SplitTableInventory& table);

}  // namespace quillmoth::ascend_sqlite_detail
