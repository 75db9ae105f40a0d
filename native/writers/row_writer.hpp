#pragma once

#include <sqlite3.h>

#include <string>

#include "model/sqlite_reader.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// "INSERT INTO <table> (<columns>) VALUES (?, ...)" for the list, with the
// table and every column name quoted as an SQL identifier.
template <class Row>
std::string quoted_insert(const ColumnList<Row>& list) {
  std::string names;
  std::string parameters;
  for (const OutputColumn<Row>& column : list.columns) {
    if (!names.empty()) {
      names += ", ";
      parameters += ", ";
    }
    names += quote_sql_identifier(column.schema.name);
    parameters += '?';
  }
  return "INSERT INTO " + quote_sql_identifier(list.table) + " (" + names + ") VALUES (" + parameters + ")";
}

// Inserts one row through the statement prepared from quoted_insert(list).
// On any failure (a bind, a value the column cannot store, the step) the
// statement is reset and its bindings cleared before the exception goes on,
// so no borrowed text of the row stays bound after the call.
template <class Row>
void write_row(SidecarStatement& statement, const ColumnList<Row>& list, const Row& row) {
  try {
    insert_row(statement, list, row);
  } catch (...) {
    sqlite3_reset(statement.handle());
    sqlite3_clear_bindings(statement.handle());
    throw;
  }
}

}  // namespace quillmoth
