/*
 * Builds a SQLite file holding the empty input tables that the analysis catalog reads, from the
 * pipeline's own schemas, and runs fixture SQL against such a file on a short-lived connection.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evidence_roles/evidence_role_rows.hpp"
#include "model/sqlite_connection.hpp"
#include "pipeline/tree_node_views.hpp"
#include "schema/output_columns.hpp"
#include "schema/table_schemas.hpp"
#include "support/fixtures.hpp"

namespace quillmoth::testing {

// The pipeline's tables that the analysis catalog reads, created empty from
// their real schemas, with quillmoth_raw_table as the raw source catalog
// writes it.
inline void create_catalog_input_tables(const std::string& path) {
  std::string sql;
  for (const TableSchema* schema :
       {&metadata_table_schema(), &event_source_table_schema(), &runtime_call_table_schema(),
        &device_work_table_schema(), &anchor_table_schema(), &semantic_tree_table_schema(), &viz_node_table_schema(),
        &viz_node_anchor_table_schema()}) {
    sql += render_create_table(*schema) + ";\n";
  }
  // The protected interval table's schema is derived from its output column list rather than taken
  // from a named schema accessor.
  sql += render_create_table(table_schema_of(protected_interval_columns())) + ";\n";
  sql +=
      "CREATE TABLE quillmoth_raw_table (source_id TEXT NOT NULL, source_path TEXT NOT NULL, source_table TEXT NOT "
      "NULL, embedded_table_name TEXT NOT NULL, source_rowid_column TEXT, row_count INTEGER NOT NULL, PRIMARY KEY "
      "(source_id, source_table));\n";
  // All CREATE TABLE statements run as one batch before the connection below is opened, so the
  // tree-node anchor view is added over tables that already exist.
  create_db_from_sql(path, sql);
  const SqliteConnection db(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "catalog fixture",
                            "open failed");
  create_tree_node_anchor_view(db.handle());
}

// The connection lives only for this call and closes when db leaves scope, so a later open of the
// same file sees the committed rows.
inline void exec_fixture_sql(const std::string& path, const std::string& sql) {
  const SqliteConnection db(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "catalog fixture",
                            "open failed");
  exec_sqlite(db.handle(), sql, "catalog fixture: ");
}

}  // namespace quillmoth::testing
