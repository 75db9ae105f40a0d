#include "ascend/sqlite_access.hpp"

#include <exception>

namespace quillmoth::ascend_sqlite_detail {

bool table_exists(const std::string& db_path, const std::string& table_name) {
  try {
    const ReadOnlyDatabase db(db_path);
    const ProfileStatement statement(db, "SELECT 1 FROM " + quote_sql_identifier(table_name) + " LIMIT 1");
    return sqlite3_step(statement.stmt()) == SQLITE_ROW;
  } catch (const std::exception&) {
    return false;
  }
}

bool ascend_table_has_column(const ReadOnlyDatabase& db, std::string_view table_name,
                             std::string_view column_name) {
  const ProfileStatement statement(db, "SELECT name FROM pragma_table_info(?)");
  sqlite_profile_detail::bind_text(statement, 1, table_name);
  while (sqlite_profile_detail::step_row(statement, "failed to inspect Ascend SQLite table columns: ")) {
    if (column_text(statement, 0) == column_name) return true;
  }
  return false;
}

bool has_required_columns(const ReadOnlyDatabase& db, std::string_view table_name, const char* const* columns,
                          std::size_t column_count) {
  for (std::size_t i = 0; i < column_count; ++i) {
    if (!ascend_table_has_column(db, table_name, columns[i])) return false;
  }
  return true;
}

std::int64_t normalize_optional_id(std::int64_t value) {
  return (value < 0 || value == 4294967295LL) ? -1 : value;
}

std::string string_for_id(const AscendStringDictionary& dictionary, std::int64_t id) {
  const auto it = dictionary.find(id);
  return it == dictionary.end() ? std::to_string(id) : it->second;
}

}  // namespace quillmoth::ascend_sqlite_detail
