#pragma once

#include <sqlite3.h>

#include <string>

#include "model/sqlite_reader.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Inserts one row through the statement prepared from render_insert(list).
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
