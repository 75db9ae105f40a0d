/*
 * Small SQLite helpers of the Ascend loaders: table probes that turn every exception into false, a
 * column check in list order, id normalization, and dictionary lookup with a decimal fallback.
 */
#include "ascend/sqlite_access.hpp"

#include <exception>

namespace quillmoth::ascend_sqlite_detail {

bool table_exists(const std::string& db_path, const std::string& table_name) {
  try {
    // A failed open of the file is caught here as well as any failure in the query.
    return table_exists(ReadOnlyDatabase(db_path), table_name);
  } catch (const std::exception&) {
    return false;
  }
}

bool table_exists(const ReadOnlyDatabase& db, const std::string& table_name) {
  try {
    // The name is quoted as an identifier; with LIMIT 1 an empty but present table answers false.
    const ProfileStatement statement(db, "SELECT 1 FROM " + quote_sql_identifier(table_name) + " LIMIT 1");
    return statement.step_row("");
  } catch (const std::exception&) {
    return false;
  }
}

bool has_required_columns(const ReadOnlyDatabase& db, std::string_view table_name, const char* const* columns,
                          std::size_t column_count) {
  for (std::size_t i = 0; i < column_count; ++i) {
    if (!ascend_table_has_column(db, table_name, columns[i])) return false;
  }
  return true;
}

std::int64_t normalize_optional_id(std::int64_t value) {
  // 4294967295 and -7 both give -1, 5 stays 5.
  return (value < 0 || value == 4294967295LL) ? -1 : value;
}

std::string string_for_id(const AscendStringDictionary& dictionary, std::int64_t id) {
  const auto it = dictionary.find(id);
  return it == dictionary.end() ? std::to_string(id) : it->second;
}

}  // namespace quillmoth::ascend_sqlite_detail
