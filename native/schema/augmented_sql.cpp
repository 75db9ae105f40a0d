/*
 * Implements the augmented database helpers as thin wrappers over the shared SQLite connection,
 * statement and exec routines. Each one builds its error prefix from the caller's context plus ":
 * ".
 */
#include "schema/augmented_sql.hpp"

namespace quillmoth {

SqliteConnection open_augmented_db(std::string_view path) {
  // The two trailing texts are used only to word the error when opening fails.
  return SqliteConnection(std::string(path),
                          SqliteOpenFlags{.access = SqliteAccess::read_write_create, .uri_file_names = true},
                          "augmented DB", "open failed");
}

void exec_augmented_sql(const SqliteConnection& db, const std::string& sql, std::string_view context) {
  exec_sqlite(db.handle(), sql, std::string(context) + ": ");
}

std::int64_t query_augmented_count(const SqliteConnection& db, const std::string& sql, std::string_view context) {
  const std::string error_prefix = std::string(context) + ": ";
  const SqliteStatement query(db.handle(), sql, error_prefix);
  // A query that yields no row fails here, so column 0 is read only from a real row.
  query.step_one_row(error_prefix);
  return column_non_negative(query, 0);
}

}  // namespace quillmoth
