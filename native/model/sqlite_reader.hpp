#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoth {

namespace sqlite_profile_detail {

// A read-only connection to a profiler database, closed by its destructor.
// Profiler databases are untrusted files: trusted schema is off, defensive
// mode on, extension loading stays off; a connection where SQLite refuses
// any of these fails to open with std::runtime_error "failed to harden
// read-only SQLite profile '<path>': ".
class ReadOnlyDatabase {
 public:
  explicit ReadOnlyDatabase(const std::string& path);
  ~ReadOnlyDatabase();
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // True when the database could only be read through an immutable open (a
  // WAL database whose shared-memory file cannot be created).
  bool opened_immutable() const { return immutable_; }

  // Makes every later open take the immutable fallback, so that the path can
  // be shown on machines where no folder refuses the -shm file.
  static void force_immutable_fallback_for_testing(bool force);

 private:
  void open(const std::string& uri_or_path, int flags);
  void close() noexcept;

  sqlite3* db_ = nullptr;
  std::string path_;
  bool immutable_ = false;
};

// A prepared statement over a borrowed connection, finalised by its destructor.
class ProfileStatement {
 public:
  ProfileStatement(const ReadOnlyDatabase& db, const std::string& sql);
  ~ProfileStatement();
  ProfileStatement(const ProfileStatement&) = delete;
  ProfileStatement& operator=(const ProfileStatement&) = delete;

  sqlite3* db() const { return db_; }
  sqlite3_stmt* stmt() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Bind a value to a 1-based parameter (text is copied); a refused bind throws
// std::runtime_error "failed to bind SQLite profile query parameter N: "
// followed by SQLite's message.
void bind_int64(const ProfileStatement& statement, int parameter, std::int64_t value);
void bind_text(const ProfileStatement& statement, int parameter, std::string_view text);

// Steps once: true for a row, false when done; any other result throws
// std::runtime_error with `error_prefix` followed by SQLite's message.
bool step_row(const ProfileStatement& statement, std::string_view error_prefix);

std::int64_t column_int64_or(sqlite3_stmt* stmt, int column, std::int64_t fallback);
std::int64_t column_non_negative(sqlite3_stmt* stmt, int column);
std::string column_text(sqlite3_stmt* stmt, int column);
inline std::int64_t column_int64_or(const ProfileStatement& s, int column, std::int64_t fallback) {
  return column_int64_or(s.stmt(), column, fallback);
}
inline std::int64_t column_non_negative(const ProfileStatement& s, int column) {
  return column_non_negative(s.stmt(), column);
}
inline std::string column_text(const ProfileStatement& s, int column) { return column_text(s.stmt(), column); }

}  // namespace sqlite_profile_detail

// Why SQLite cannot read the file as a database, in SQLite's words ("file is
// not a database", "database disk image is malformed", "unable to open
// database file"): it is opened read-only and its schema and the first row
// of every table are read, as the profile probes read them. Empty when all
// of that reads. Never throws.
std::string sqlite_read_problem(const std::string& path);

// A double quote, the name with every double quote doubled, a double quote.
std::string quote_sql_identifier(std::string_view name);

// A single quote, the text with every single quote doubled, a single quote.
std::string quote_sql_literal(std::string_view text);

// A "file:" URI naming the path, percent-encoded so that '?', '#' and '%'
// stay part of the file name.
std::string sqlite_file_uri(std::string_view path);

}  // namespace quillmoth
