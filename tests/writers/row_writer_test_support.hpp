#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "schema/output_columns.hpp"
#include "schema/sidecar_transaction.hpp"

namespace quillmoth::testing {

// Replaces the rows of the list's table at `path` with `rows`, each through
// the table's row writer, in one transaction.
template <class Row>
void write_one_table(const std::string& path, const ColumnList<Row>& list, const std::vector<Row>& rows,
                     void (*insert)(SidecarStatement&, const Row&)) {
  rewrite_table_family(path, {table_schema_of(list)}, [&](sqlite3* db) {
    SidecarStatement statement(db, render_insert(list));
    for (const Row& row : rows) insert(statement, row);
  });
}

}  // namespace quillmoth::testing
