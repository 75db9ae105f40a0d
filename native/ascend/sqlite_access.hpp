#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/sqlite_reader.hpp"

namespace quillmoth {

namespace ascend_sqlite_detail {

using sqlite_profile_detail::ProfileStatement;
using sqlite_profile_detail::ReadOnlyDatabase;
using sqlite_profile_detail::column_int64_or;
using sqlite_profile_detail::column_non_negative;
using sqlite_profile_detail::column_text;

// The column as a signed 64-bit integer, or empty when it is NULL; one
// column fetch for both answers.
inline std::optional<std::int64_t> column_optional_int64(const ProfileStatement& statement, int column) {
  sqlite3_value* value = sqlite3_column_value(statement.stmt(), column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}

// STRING_IDS id to text; the first row read for an id wins.
using AscendStringDictionary = std::unordered_map<std::int64_t, std::string>;

// True only when the table can be read and yields a row; any failure
// (missing file, foreign database, no such table) answers false.
bool table_exists(const std::string& db_path, const std::string& table_name);
bool table_exists(const ReadOnlyDatabase& db, const std::string& table_name);

// The column test of the Ascend loaders (has_column): names compared as
// SQLite compares them; a failed listing throws SqliteError
// "failed to inspect Ascend SQLite table columns: ".
inline bool ascend_table_has_column(const ReadOnlyDatabase& db, std::string_view table_name,
                                    std::string_view column_name) {
  return has_column(db, table_name, column_name, "failed to inspect Ascend SQLite table columns: ");
}

// Whether every listed column is present, tested in list order.
bool has_required_columns(const ReadOnlyDatabase& db, std::string_view table_name, const char* const* columns,
                          std::size_t column_count);

// -1 for a negative id and for 4294967295 (all ones in 32 bits).
std::int64_t normalize_optional_id(std::int64_t value);

// The dictionary's text, or the id in decimal when the dictionary lacks it.
std::string string_for_id(const AscendStringDictionary& dictionary, std::int64_t id);

}  // namespace ascend_sqlite_detail

}  // namespace quillmoth
