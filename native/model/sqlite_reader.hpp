#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// How profiler databases are opened. They are untrusted files: read-only,
// trusted schema off, defensive mode on, extension loading off; a WAL
// database whose -shm file cannot be created is read through an immutable
// open. Each connection is only ever used by the thread that opened it
// (parallel readers open one each), so SQLite's per-call connection mutex is
// left out.
inline constexpr SqliteOpenFlags kProfileInputFlags{
    .access = SqliteAccess::read_only,
    .defensive = SqliteSwitch::on,
    .trusted_schema = SqliteSwitch::off,
    .extension_loading = SqliteSwitch::off,
    .uri_file_names = false,
    .single_thread = true,
    .immutable_fallback = true,
};

namespace sqlite_profile_detail {

// A read-only connection to a profiler database, opened with
// kProfileInputFlags. Failures: "failed to open read-only SQLite profile
// '<path>': " and SQLite's message; a connection where SQLite refuses one of
// the settings: "failed to harden read-only SQLite profile '<path>': ".
class ReadOnlyDatabase : public SqliteConnection {
 public:
  explicit ReadOnlyDatabase(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A prepared query on a profile; a refused prepare throws
// "failed to prepare SQLite profile query: " + SQLite's message + "; sql=" +
// the query.
class ProfileStatement : public SqliteStatement {
 public:
  ProfileStatement(const ReadOnlyDatabase& db, const std::string& sql);

  sqlite3_stmt* stmt() const { return handle(); }
};

// Bind a value to a 1-based parameter (text is copied); a refused bind throws
// "failed to bind SQLite profile query parameter N: " followed by SQLite's
// message.
void bind_int64(const ProfileStatement& statement, int parameter, std::int64_t value);
void bind_text(const ProfileStatement& statement, int parameter, std::string_view text);

// Steps once: true for a row, false when done; any other result throws
// SqliteError with `error_prefix` followed by SQLite's message.
inline bool step_row(const ProfileStatement& statement, std::string_view error_prefix) {
  return statement.step_row(error_prefix);
}

using quillmoth::column_int64_or;
using quillmoth::column_non_negative;
using quillmoth::column_text;

}  // namespace sqlite_profile_detail

// Why SQLite cannot read the file as a database, in SQLite's words ("file is
// not a database", "database disk image is malformed", "unable to open
// database file"): it is opened read-only and its schema and the first row
// of every table are read, as the profile probes read them. Empty when all
// of that reads. Never throws.
std::string sqlite_read_problem(const std::string& path);
// The same, asked of a profile already open: the schema's failure at open
// is answered without reading it again.
std::string sqlite_read_problem(const sqlite_profile_detail::ReadOnlyDatabase& db);

// A double quote, the name with every double quote doubled, a double quote.
std::string quote_sql_identifier(std::string_view name);

// A single quote, the text with every single quote doubled, a single quote.
std::string quote_sql_literal(std::string_view text);

}  // namespace quillmoth
