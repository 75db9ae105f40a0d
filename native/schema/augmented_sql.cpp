#include "schema/augmented_sql.hpp"

#include <stdexcept>

namespace quillmoth {

OutputConnection open_augmented_db(std::string_view path) {
  return open_output_database(path, SQLITE_OPEN_URI, "failed to open augmented DB: ", "open failed");
}

void exec_augmented_sql(sqlite3* db, const std::string& sql, std::string_view context) {
  exec_output_sql(db, sql, std::string(context) + ": ");
}

std::int64_t query_augmented_count(sqlite3* db, const std::string& sql, std::string_view context) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw std::runtime_error(std::string(context) + ": " + sqlite3_errmsg(db));
  }
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    throw std::runtime_error(std::string(context) + ": " + message);
  }
  const std::int64_t value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return value < 0 ? 0 : value;
}

}  // namespace quillmoth
