#pragma once

#include <sqlite3.h>

#include <vector>

#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Prepares the table's INSERT on the connection (also for no rows) and
// hands it to the row writer once per row, in list order.
template <class Row>
void fill_table(sqlite3* db, const ColumnList<Row>& list, const std::vector<Row>& rows,
                void (*insert)(SidecarStatement&, const Row&)) {
  SidecarStatement statement(db, render_insert(list));
  for (const Row& row : rows) insert(statement, row);
}

}  // namespace quillmoth
