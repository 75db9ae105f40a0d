#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/sidecar_connection.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// Runs `body` between "BEGIN IMMEDIATE" and "COMMIT" on the connection. A
// failed BEGIN propagates as it is; any exception after it executes
// "ROLLBACK" (a failing ROLLBACK never replaces the original exception) and
// is rethrown unchanged. A failed BEGIN or COMMIT reads `exec_error_prefix`
// and SQLite's message.
template <class Body>
void run_sidecar_transaction(sqlite3* db, std::string_view exec_error_prefix, Body&& body) {
  exec_sqlite(db, "BEGIN IMMEDIATE", exec_error_prefix);
  try {
    body();
    exec_sqlite(db, "COMMIT", exec_error_prefix);
  } catch (...) {
    try {
      exec_sqlite(db, "ROLLBACK", exec_error_prefix);
    } catch (const SqliteError&) {
    }
    throw;
  }
}

// The same for the sidecar's own families: "failed to materialize
// compatibility sidecar: " and SQLite's message.
template <class Body>
void run_sidecar_transaction(sqlite3* db, Body&& body) {
  run_sidecar_transaction(db, kSidecarExecError, std::forward<Body>(body));
}

// Creates every table of the list (CREATE TABLE IF NOT EXISTS, list order) in
// one transaction on a connection of its own; right after the CREATE of
// `quillmoth_viz_node_anchor` it adds that table's missing cost columns.
// Tables already stored are left as they are otherwise.
void ensure_compatibility_tables(std::string_view path, const std::vector<TableSchema>& schemas);

// Adds to a stored `quillmoth_viz_node_anchor` each of its seven cost
// columns that an older layout lacks, as REAL NOT NULL DEFAULT 0.0.
void migrate_viz_node_anchor_columns(const SqliteConnection& db);

// Rewrites one table family whole: ensures its tables, then on a new
// connection, in one transaction, deletes every row of each table and runs
// `write_rows`, which inserts the family's rows. A failure anywhere leaves
// the tables as they were before the call.
void rewrite_table_family(std::string_view path, const std::vector<TableSchema>& schemas,
                          const std::function<void(sqlite3*)>& write_rows);

// The same for a family whose views read further tables: ensures every table
// of `schemas`, but deletes the rows of `cleared` only, in that order.
void rewrite_table_family(std::string_view path, const std::vector<TableSchema>& schemas,
                          const std::vector<std::string_view>& cleared,
                          const std::function<void(sqlite3*)>& write_rows);

// The second half of that, for tables that exist: on a new connection, in
// one transaction, deletes the rows of `cleared` (in that order) and runs
// `write_rows`.
void refill_tables(std::string_view path, const std::vector<std::string_view>& cleared,
                   const std::function<void(sqlite3*)>& write_rows);

}  // namespace quillmoth
