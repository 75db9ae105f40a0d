#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"

namespace quillmoth::testing {

// The rows of a query on an open connection, each row its columns joined by
// '|', NULL shown as "NULL".
inline std::vector<std::string> query_rows(sqlite3* db, const std::string& sql) {
  const SqliteStatement query(db, sql, "cannot prepare " + sql + ": ");
  std::vector<std::string> rows;
  while (query.step_row("cannot read " + sql + ": ")) {
    sqlite3_stmt* stmt = query.handle();
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += '|';
      const auto* text = sqlite3_column_text(stmt, i);
      row += text == nullptr ? std::string("NULL")
                             : std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, i));
    }
    rows.push_back(row);
  }
  return rows;
}

// The same on the database at `path`.
inline std::vector<std::string> query_rows(const std::string& path, const std::string& sql) {
  const SqliteConnection db(path, SqliteOpenFlags{}, path, "out of memory");
  return query_rows(db.handle(), sql);
}

// The columns of a stored table as "name TYPE notnull default", one per column.
inline std::vector<std::string> stored_columns(const std::string& path, const std::string& table) {
  return query_rows(path, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') "
                          "FROM pragma_table_info('" + table + "') ORDER BY cid");
}

}  // namespace quillmoth::testing
