#pragma once

#include <sqlite3.h>

#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth::writers_detail {

// Fills one table of a family inside the caller's transaction: prepares the
// table's INSERT once (also for an empty list, so a table whose stored layout
// lacks a column fails here) and hands it to `insert` for every row, in list
// order. `rows` is any list whose elements read as `Row`, a vector or a
// RowList that makes each row when it is read; a made row lives until its
// insert has returned, so its texts can be bound in place.
template <class Rows, class Row>
void fill_table(sqlite3* db, const ColumnList<Row>& list, const Rows& rows,
                void (*insert)(SidecarStatement&, const Row&)) {
  SidecarStatement statement(db, render_insert(list));
  for (const Row& row : rows) insert(statement, row);
}

}  // namespace quillmoth::writers_detail
