/*
 * Creates and refills the sidecar's table families. Each function opens its own connection and
 * does its work inside one run_sidecar_transaction, so a step that throws rolls back only that
 * transaction. rewrite_table_family runs ensure_compatibility_tables and then refill_tables, which
 * are two transactions, one after the other.
 */
#include "schema/sidecar_transaction.hpp"

#include <array>

#include "model/sqlite_reader.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kVizNodeAnchorTable = "quillmoth_viz_node_anchor";

// The cost columns that later layouts added to quillmoth_viz_node_anchor, in
// the order they are added; they close the table's current column list.
constexpr std::array<std::string_view, 7> kVizNodeAnchorCostColumns = {
    "compute_us", "comm_us", "idle_us", "total_us", "self_us", "aux_events", "aux_us"};

}  // namespace

void migrate_viz_node_anchor_columns(const SqliteConnection& db) {
  for (const std::string_view column : kVizNodeAnchorCostColumns) {
    // Testing column by column means a table that already has some of the cost columns gets only
    // the rest, appended in array order. For example, a table that ends at total_us gets self_us,
    // aux_events and aux_us.
    if (has_column(db, kVizNodeAnchorTable, column, kSidecarInspectError)) continue;
    exec_sqlite(db.handle(), "ALTER TABLE " + std::string(kVizNodeAnchorTable) + " ADD COLUMN " +
                                      std::string(column) + " REAL NOT NULL DEFAULT 0.0", kSidecarExecError);
  }
}

void ensure_compatibility_tables(std::string_view path, const std::vector<TableSchema>& schemas) {
  OutputConnection connection = open_compatibility_sidecar(path);
  run_sidecar_transaction(connection.handle(), [&] {
    for (const TableSchema& schema : schemas) {
      exec_sqlite(connection.handle(), render_create_table(schema), kSidecarExecError);
      // This runs on the same connection inside the open transaction, so a failed ALTER also rolls
      // back every CREATE executed before it.
      if (schema.name == kVizNodeAnchorTable) migrate_viz_node_anchor_columns(connection);
    }
  });
  // Reached only after the commit. When the transaction throws, close is skipped and the
  // connection is left to its destructor.
  connection.close();
}

void rewrite_table_family(std::string_view path, const std::vector<TableSchema>& schemas,
                          const std::function<void(sqlite3*)>& write_rows) {
  std::vector<std::string_view> cleared;
  cleared.reserve(schemas.size());
  for (const TableSchema& schema : schemas) cleared.push_back(schema.name);
  rewrite_table_family(path, schemas, cleared, write_rows);
}

void rewrite_table_family(std::string_view path, const std::vector<TableSchema>& schemas,
                          const std::vector<std::string_view>& cleared,
                          const std::function<void(sqlite3*)>& write_rows) {
  // Table creation commits before refill_tables opens its own connection, so a failed refill still
  // leaves any newly created tables in place.
  ensure_compatibility_tables(path, schemas);
  refill_tables(path, cleared, write_rows);
}

void refill_tables(std::string_view path, const std::vector<std::string_view>& cleared,
                   const std::function<void(sqlite3*)>& write_rows) {
  OutputConnection connection = open_compatibility_sidecar(path);
  run_sidecar_transaction(connection.handle(), [&] {
    for (const std::string_view table : cleared) {
      exec_sqlite(connection.handle(), "DELETE FROM " + quote_sql_identifier(table), kSidecarExecError);
    }
    write_rows(connection.handle());
  });
  connection.close();
}

}  // namespace quillmoth
