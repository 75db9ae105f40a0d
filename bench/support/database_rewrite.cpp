/*
 * Gives the raw SQLite cost of writing a database, against which the benchmarks compare.
 * copy_tables reads the schema from sqlite_master and, per table, recreates it, copies every row
 * through a prepared INSERT bound with sqlite3_bind_value, then adds its indexes. scan_tables
 * times only the reading part of that copy. Every error message begins with kBaseline.
 */
#include "support/database_rewrite.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"

namespace quillmoth::bench {

namespace {

constexpr const char* kBaseline = "rewrite baseline: ";

SqliteConnection open_file(const std::string& path, SqliteAccess access) {
  return SqliteConnection(path, SqliteOpenFlags{.access = access}, "benchmark database", "out of memory");
}

// The name and CREATE text of every table or index of the file's schema.
struct SchemaObject {
  std::string name;
  std::string table;
  std::string sql;
};

// `type` is spliced into the SQL and is only ever passed a literal. Objects with no SQL text and
// sqlite_ internal objects are left out, and ordering by name fixes the copy order.
std::vector<SchemaObject> schema_objects(sqlite3* db, const char* type) {
  const SqliteStatement query(
      db,
      std::string("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = '") + type +
          "' AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY name",
      kBaseline);
  std::vector<SchemaObject> objects;
  while (query.step_row(kBaseline)) {
    objects.push_back({column_text(query.handle(), 0), column_text(query.handle(), 1),
                       column_text(query.handle(), 2)});
  }
  return objects;
}

// Embedded quotes are doubled, so a"b becomes "a""b".
std::string quoted(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// Reads every value of every row of the table, as the copy reads them.
void scan_table(sqlite3* db, const std::string& table) {
  const SqliteStatement select(db, "SELECT * FROM " + quoted(table), kBaseline);
  const int columns = sqlite3_column_count(select.handle());
  while (select.step_row(kBaseline)) {
    // DoNotOptimize keeps each column read from being discarded.
    for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_value(select.handle(), c));
  }
}

}  // namespace

void copy_tables(const std::string& source, const std::string& target) {
  const SqliteConnection from = open_file(source, SqliteAccess::read_only);
  const SqliteConnection to = open_file(target, SqliteAccess::read_write_create);
  // Indexes are read once up front and matched to their table by tbl_name inside the loop.
  const std::vector<SchemaObject> indexes = schema_objects(from.handle(), "index");
  for (const SchemaObject& table : schema_objects(from.handle(), "table")) {
    // Each table is copied in its own transaction, committed after its indexes.
    exec_sqlite(to.handle(), "BEGIN IMMEDIATE", kBaseline);
    exec_sqlite(to.handle(), table.sql, kBaseline);
    const SqliteStatement select(from.handle(), "SELECT * FROM " + quoted(table.name), kBaseline);
    const int columns = sqlite3_column_count(select.handle());
    std::string insert = "INSERT INTO " + quoted(table.name) + " VALUES (";
    // The placeholder count follows the source columns: 3 columns give "VALUES (?, ?, ?)".
    for (int c = 0; c < columns; ++c) insert += c == 0 ? "?" : ", ?";
    const SqliteStatement row(to.handle(), insert + ")", kBaseline);
    while (select.step_row(kBaseline)) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_bind_value(row.handle(), c + 1, sqlite3_column_value(select.handle(), c)) != SQLITE_OK) {
          row.fail(kBaseline, SQLITE_ERROR);
        }
      }
      row.step_done("rewrite baseline row");
    }
    for (const SchemaObject& index : indexes) {
      // Indexes are created only after the rows are in, so each insert is not slowed by index
      // upkeep.
      if (index.table == table.name) exec_sqlite(to.handle(), index.sql, kBaseline);
    }
    exec_sqlite(to.handle(), "COMMIT", kBaseline);
  }
}

double scan_tables(const std::string& source) {
  const SqliteConnection from = open_file(source, SqliteAccess::read_only);
  // The timing covers the schema query and every scan, but not opening the file.
  const Stopwatch watch;
  for (const SchemaObject& table : schema_objects(from.handle(), "table")) scan_table(from.handle(), table.name);
  return watch.elapsed_ms();
}

}  // namespace quillmoth::bench
