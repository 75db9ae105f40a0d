/*
 * Copies rows from an attached source database into a new one through prepared statements, as a
 * baseline for the program's own writes. The tables are created before the transaction. Inside one
 * BEGIN IMMEDIATE to COMMIT, each table's rows are read with SELECT * and either only fetched or
 * bound into its INSERT. With rows_indexed the source's index statements are replayed last.
 */
#include "support/raw_table_copy.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillmoth::bench {

namespace {

// SQLITE_DONE and SQLITE_ROW count as success so that step results can pass through the same
// check.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

}  // namespace

void copy_tables_by_prepared_insert(const std::string& out, const std::string& source,
                                    const std::vector<TableSchema>& schemas, RawCopy copy) {
  const bool select_only = copy == RawCopy::select_only;
  sqlite3* db = nullptr;
  check(sqlite3_open(out.c_str(), &db), db, "open");
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, &sqlite3_close);
  check(sqlite3_exec(db, ("ATTACH DATABASE '" + source + "' AS src").c_str(), nullptr, nullptr, nullptr), db,
        "attach");
  for (const TableSchema& schema : schemas) {
    check(sqlite3_exec(db, render_create_table(schema).c_str(), nullptr, nullptr, nullptr), db, "create");
  }
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  for (const TableSchema& schema : schemas) {
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, ("SELECT * FROM src." + schema.name).c_str(), -1, &select, nullptr), db, "select");
    check(sqlite3_prepare_v2(db, render_insert(schema).c_str(), -1, &insert, nullptr), db, "insert");
    const int columns = static_cast<int>(schema.columns.size());
    // Values are bound by position, so SELECT * must return the columns in the order of
    // schema.columns; only that many are read.
    while (sqlite3_step(select) == SQLITE_ROW) {
      if (select_only) {
        for (int i = 0; i < columns; ++i) benchmark::DoNotOptimize(sqlite3_column_value(select, i));
        continue;
      }
      for (int i = 0; i < columns; ++i) check(sqlite3_bind_value(insert, i + 1, sqlite3_column_value(select, i)), db, "bind");
      check(sqlite3_step(insert), db, "step");
      // The INSERT must be reset before it can step again; clearing the bindings keeps no value
      // over from the previous row.
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
  }
  if (copy == RawCopy::rows_indexed) {
    std::vector<std::string> indexes;
    sqlite3_stmt* listing = nullptr;
    // Automatic indexes have no SQL and are skipped; rowid order replays the indexes in the
    // source's creation order.
    check(sqlite3_prepare_v2(db, "SELECT sql FROM src.sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                 "AND tbl_name = ?1 ORDER BY rowid", -1, &listing, nullptr), db, "list indexes");
    for (const TableSchema& schema : schemas) {
      check(sqlite3_bind_text(listing, 1, schema.name.c_str(), -1, SQLITE_TRANSIENT), db, "bind");
      while (sqlite3_step(listing) == SQLITE_ROW) {
        indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(listing, 0)));
      }
      sqlite3_reset(listing);
    }
    sqlite3_finalize(listing);
    // The statements are unqualified, so each index is built in `out` on its copied table, after
    // the listing is finalised.
    for (const std::string& sql : indexes) check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "index");
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

}  // namespace quillmoth::bench
