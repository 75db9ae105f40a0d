#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "schema/output_columns.hpp"
#include "schema/schema_test_support.hpp"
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

// Writes one row whose database index and device id are both `id` and
// returns them as stored ("db_idx|device_id").
template <class Row>
std::string stored_ids(const std::string& path, const ColumnList<Row>& list, void (*insert)(SidecarStatement&, const Row&),
                       std::uint32_t id) {
  Row row;
  row.db_idx = id;
  row.device_id = id;
  write_one_table(path, list, {row}, insert);
  return query_rows(path, "SELECT db_idx || '|' || device_id FROM " + table_schema_of(list).name).at(0);
}

}  // namespace quillmoth::testing
