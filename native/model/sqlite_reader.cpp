/*
 * Opens profiler databases read-only with the hardened flags and gives their prepare and bind
 * failures one message style. It also finds why a file cannot be read, and quotes SQL names and
 * literals. sqlite_read_problem(path) first opens the file plainly to get SQLite's own reason for
 * an open failure, then opens a ReadOnlyDatabase and passes it to the overload that takes a
 * connection. That overload checks the schema error kept at open, then reads the schema and the
 * first row of each table.
 */
#include "model/sqlite_reader.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {

namespace sqlite_profile_detail {

namespace {

// Example: parameter 2 gives "failed to bind SQLite profile query parameter 2: ", and the bind
// call puts SQLite's message after it.
std::string bind_error_prefix(int parameter) {
  return "failed to bind SQLite profile query parameter " + std::to_string(parameter) + ": ";
}

}  // namespace

// The path is passed to the base connection for its messages and also kept here, so path() can
// return it later.
ReadOnlyDatabase::ReadOnlyDatabase(const std::string& path)
    : SqliteConnection(path, kProfileInputFlags, "read-only SQLite profile '" + path + "'",
                       "unknown SQLite open error",
                       {.prefix = "failed to prepare SQLite profile query: ", .names_sql = true}),
      path_(path) {}

ProfileStatement::ProfileStatement(const ReadOnlyDatabase& db, const std::string& sql)
    : SqliteStatement(db, sql) {}

void bind_int64(const ProfileStatement& statement, int parameter, std::int64_t value) {
  statement.bind_int64(parameter, value, bind_error_prefix(parameter));
}

void bind_text(const ProfileStatement& statement, int parameter, std::string_view text) {
  statement.bind_text(parameter, text, bind_error_prefix(parameter));
}

}  // namespace sqlite_profile_detail

namespace {

// Each quote inside the text is doubled, so a"b quoted with '"' becomes "a""b". The reserve counts
// only the two outer quotes; the string grows if quotes are doubled.
std::string quote_with(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (const char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

// Steps through all rows of `sql`, handing each to `on_row`.
template <class OnRow>
void read_all_rows(const SqliteConnection& db, const std::string& sql, OnRow on_row) {
  // The error prefix is empty; the caller reports only sqlite_message() of a SqliteError.
  const SqliteStatement statement(db.handle(), sql, "");
  while (statement.step_row("")) on_row(statement);
}

}  // namespace

std::string sqlite_read_problem(const std::string& path) {
  // Opened plainly first, only to learn SQLite's reason when the file cannot
  // be opened at all; the reads then go through the reader's own connection.
  try {
    const SqliteConnection plain(path, SqliteOpenFlags{}, "", "out of memory");
  } catch (const SqliteError& error) {
    return error.sqlite_message();
  }

  // Held in an optional so a failed construction can be caught here while the connection still
  // lives after the try block.
  std::optional<sqlite_profile_detail::ReadOnlyDatabase> db;
  try {
    db.emplace(path);
  } catch (const std::runtime_error& error) {
    // This returns the whole what() text, prefix included, unlike the SqliteError catches, which
    // return only SQLite's message.
    return error.what();
  }
  return sqlite_read_problem(*db);
}

std::string sqlite_read_problem(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  // A schema failure recorded at open is returned without reading the schema again.
  if (!db.schema_read_error().empty()) return db.schema_read_error();
  try {
    std::vector<std::string> tables;
    // Names are collected first, so the schema statement is finished before any table is read.
    // upper(substr(sql, 1, 14)) matches "CREATE VIRTUAL" in any case and leaves those tables out.
    read_all_rows(db,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND upper(substr(sql, 1, 14)) <> "
                  "'CREATE VIRTUAL' ORDER BY name",
                  [&](const SqliteStatement& row) { tables.push_back(column_text(row, 0)); });
    for (const std::string& table : tables) {
      // Stepping at most one row of each table brings any error in reading it out as a
      // SqliteError; the row itself is thrown away.
      read_all_rows(db, "SELECT 1 FROM " + quote_sql_identifier(table) + " LIMIT 1", [](const SqliteStatement&) {});
    }
  } catch (const SqliteError& error) {
    return error.sqlite_message();
  }
  // An empty string means the schema and every table read without error.
  return std::string();
}

std::string quote_sql_identifier(std::string_view name) { return quote_with(name, '"'); }

std::string quote_sql_literal(std::string_view text) { return quote_with(text, '\''); }

}  // namespace quillmoth
