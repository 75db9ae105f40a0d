#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoth {

// A failure SQLite reported. The message is the caller's prefix, naming the
// failing part ("failed to open compatibility sidecar: "), then SQLite's own
// text, then `suffix` (the SQL of a refused profile query); code() is
// SQLite's (extended) result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(std::string_view prefix, int code, std::string_view sqlite_message, std::string_view suffix = {});

  int code() const noexcept { return code_; }
  const std::string& prefix() const noexcept { return prefix_; }
  const std::string& sqlite_message() const noexcept { return sqlite_message_; }

 private:
  int code_;
  std::string prefix_;
  std::string sqlite_message_;
};

// Runs `step` and returns what it returns; a SqliteError it throws is thrown
// again with its code and SQLite's message, but with `prefix` and `suffix`
// in place of its own, so that the failure names the caller's part.
template <class Step>
decltype(auto) with_failure_context(std::string_view prefix, Step&& step, std::string_view suffix = {}) {
  try {
    return std::forward<Step>(step)();
  } catch (const SqliteError& error) {
    throw SqliteError(prefix, error.code(), error.sqlite_message(), suffix);
  }
}

enum class SqliteAccess : std::uint8_t {
  read_only,          // profiler inputs: never written, never created
  read_write_create,  // files the program writes; created when missing
};

// A connection option that is either left as SQLite's build made it, or set
// at open and read back, so that a build refusing it gets no connection.
enum class SqliteSwitch : std::uint8_t { build_default, on, off };

std::string_view sqlite_switch_text(SqliteSwitch value);

struct SqliteOpenFlags {
  SqliteAccess access = SqliteAccess::read_only;
  SqliteSwitch defensive = SqliteSwitch::build_default;
  SqliteSwitch trusted_schema = SqliteSwitch::build_default;
  SqliteSwitch extension_loading = SqliteSwitch::build_default;
  // "file:" names are read as URIs (ATTACH ... '?mode=ro' on an output).
  bool uri_file_names = false;
  // The connection is used only by the thread that opened it.
  bool single_thread = false;
  // A path whose last component is a symbolic link is refused, so an output
  // never writes through a link planted in its place; linked folders on the
  // way are followed.
  bool no_follow = false;
  // Read-only only: a WAL database whose -shm file cannot be created opens
  // but fails its first read; it is then reopened as an immutable URI.
  bool immutable_fallback = false;
};

// How a refused prepare on a connection reads: `prefix` + SQLite's message,
// then "; sql=" and the statement's text when `names_sql` is set.
struct SqlitePrepareText {
  std::string_view prefix = "failed to prepare SQLite statement: ";
  bool names_sql = false;
};

// One SQLite connection, closed when the holder goes. `subject` names the
// database in failure messages:
//   "failed to open <subject>: <SQLite's message>" (`no_handle_message` in
//     place of SQLite's when it returned no handle),
//   "failed to harden <subject>: <option>: ..." when an option is refused,
//   "failed to close <subject>: ..." from close();
// statements prepared on it name their failure as `prepare` says.
// A read-write path is made absolute first, so it begins with "/" and SQLite
// always reads it as a file name (a relative "file:x.db?mode=memory" names a
// file in the working folder, never an in-memory database); an empty path
// is refused, since SQLite would open a private temporary database that
// vanishes on close.
class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(const std::string& path, const SqliteOpenFlags& flags, std::string_view subject,
                   std::string_view no_handle_message, const SqlitePrepareText& prepare = {});
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }
  // True when the immutable fallback opened the file.
  bool opened_immutable() const { return immutable_; }
  // SQLite's message when the first read of a read-only open with the
  // immutable fallback, which reads the schema, failed ("file is not a
  // database", "malformed database schema (...)"); empty when it read. A
  // schema that failed to load is read again by every later statement, and
  // a damaged one can take seconds to read, so a caller asking many
  // questions of an input checks this first.
  const std::string& schema_read_error() const { return schema_read_error_; }
  const std::string& prepare_error_prefix() const { return prepare_prefix_; }
  bool prepare_error_names_sql() const { return prepare_names_sql_; }

  // Closes now and reports a refusal: while a statement is unfinalised SQLite
  // keeps the connection and answers SQLITE_BUSY, thrown as SqliteError
  // "failed to close <subject>: " + SQLite's message; the holder then keeps
  // the connection and its destructor lets go of it once the statements are
  // finalised. Closing a closed holder does nothing.
  void close();

  // Makes every later immutable-fallback open take the fallback, so that the
  // path can be shown on machines where no folder refuses the -shm file.
  static void force_immutable_fallback_for_testing(bool force);

 private:
  void open(const std::string& name, int open_flags, const SqliteOpenFlags& flags, std::string_view no_handle);
  void release() noexcept;

  sqlite3* db_ = nullptr;
  std::string subject_;
  std::string prepare_prefix_;
  bool prepare_names_sql_ = false;
  bool immutable_ = false;
  std::string schema_read_error_;
};

// Database files the run builds privately: made beside their target and
// renamed over it only once whole, so nothing else reads them meanwhile and a
// failed or killed run leaves the target as it was. While a file is marked,
// every read-write connection opened on it loads in bulk: no sync (the file
// is synced once, before its rename), no rollback journal, an exclusive lock
// held until the connection closes, kBulkLoadPageBytes pages, a page cache of
// kBulkLoadCacheKiB and helper threads for the sorts of CREATE INDEX. A
// failed statement then leaves the file unusable, which is why only a file
// that is discarded on failure is marked. `absolute_path` is compared as
// given, the way the connection makes a read-write path absolute.
//
// The sorts of CREATE INDEX take their run size from the page cache. Small
// runs, each sorted within the processor's caches by a helper thread and
// then merged, build a large table's indexes faster than large ones (the
// seven indexes of one table of 2,000,000 tasks: 10-11 s at 4-8 MiB, 16-18 s
// at 64 MiB, 26 s at 256 MiB), so the cache has that one small size whatever
// the file.
inline constexpr int kBulkLoadCacheKiB = 8 * 1024;
// The page size a bulk-loaded file is created with. Larger pages than
// SQLite's 4 KiB halve the page reads and writes of a load and of its index
// sorts, and make its trees shallower.
inline constexpr int kBulkLoadPageBytes = 16 * 1024;
void mark_bulk_loaded_file(const std::string& absolute_path);
void unmark_bulk_loaded_file(const std::string& absolute_path);
bool is_bulk_loaded_file(const std::string& absolute_path);

// Runs one or more statements with sqlite3_exec and no callback; failure
// throws SqliteError `error_prefix` + SQLite's error text.
void exec_sqlite(sqlite3* db, const std::string& sql, std::string_view error_prefix);

// A prepared statement over a borrowed connection, finalised by its
// destructor. Every check but step_done takes the caller's message prefix;
// the failure is SqliteError prefix + SQLite's message for the connection.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Prepares the whole NUL-terminated text; a refusal reads as the
  // connection's prepare text says, or as `error_prefix` + SQLite's message.
  SqliteStatement(const SqliteConnection& db, const std::string& sql);
  SqliteStatement(sqlite3* db, const std::string& sql, std::string_view error_prefix);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  sqlite3* db() const { return db_; }
  sqlite3_stmt* handle() const { return stmt_; }

  // The statement's state is SQLite's, behind the handle: binding and
  // stepping leave the holder itself unchanged, so they are const.
  // Parameters are 1-based. Texts are bound with their length, so a NUL byte
  // inside is stored too; bind_text copies, bind_borrowed_text does not (the
  // text must outlive the next step).
  void bind_int64(int index, std::int64_t value, std::string_view error_prefix) const;
  void bind_real(int index, double value, std::string_view error_prefix) const;
  void bind_null(int index, std::string_view error_prefix) const;
  void bind_text(int index, std::string_view text, std::string_view error_prefix) const;
  void bind_borrowed_text(int index, std::string_view text, std::string_view error_prefix) const;

  // True for a row, false when done; any other result is an error, never the
  // end of the rows.
  bool step_row(std::string_view error_prefix) const {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(error_prefix, rc);
  }
  // Steps a query that must yield a row (a COUNT(*)); no row, like any
  // error, throws.
  void step_one_row(std::string_view error_prefix) const {
    if (!step_row(error_prefix)) fail(error_prefix, SQLITE_DONE);
  }
  // Executes a statement that yields no row, then resets it and clears its
  // bindings for the next one. A row or an error throws SqliteError `what`
  // (the row being written) + ": " + SQLite's message, without resetting.
  void step_done(std::string_view what) const;

  // Throws SqliteError prefix + SQLite's message for the connection, with
  // `rc` as its code.
  [[noreturn]] void fail(std::string_view error_prefix, int rc) const;

 private:
  void check_bind(int rc, std::string_view error_prefix) const {
    if (rc != SQLITE_OK) fail(error_prefix, rc);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A "file:" URI naming the path, percent-encoded so that '?', '#' and '%'
// stay part of the file name.
std::string sqlite_file_uri(std::string_view path);

// Column reads of a statement's current row. A NULL integer reads as
// `fallback`: one column fetch serves both the NULL test and the value, as
// loaders call this for every column of millions of rows.
inline std::int64_t column_int64_or(sqlite3_stmt* stmt, int column, std::int64_t fallback) {
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return fallback;
  return sqlite3_value_int64(value);
}
// NULL and negative values read as 0.
inline std::int64_t column_non_negative(sqlite3_stmt* stmt, int column) {
  const std::int64_t value = column_int64_or(stmt, column, 0);
  return value < 0 ? 0 : value;
}
// The text up to its first NUL byte; NULL reads as "".
std::string column_text(sqlite3_stmt* stmt, int column);
// The whole text, every byte of it, without a copy: valid until the
// statement steps again or is reset. NULL reads as "".
inline std::string_view column_view(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

inline std::int64_t column_int64_or(const SqliteStatement& s, int column, std::int64_t fallback) {
  return column_int64_or(s.handle(), column, fallback);
}
inline std::int64_t column_non_negative(const SqliteStatement& s, int column) {
  return column_non_negative(s.handle(), column);
}
inline std::string column_text(const SqliteStatement& s, int column) { return column_text(s.handle(), column); }

// Column tests read the stored table's columns through pragma_table_info,
// the table name bound, never pasted. A missing table has no columns. A
// refused prepare reads as the connection's prepare text says; a failed
// listing throws SqliteError `error_prefix` + SQLite's message.

// The table's column names as it declares them, in column order.
std::vector<std::string> table_columns(const SqliteConnection& db, std::string_view table,
                                       std::string_view error_prefix);

// Whether the table has the column, names compared as SQLite compares
// identifiers: ASCII letters case-blind, every other byte exact.
bool has_column(const SqliteConnection& db, std::string_view table, std::string_view column,
                std::string_view error_prefix);

// Names of the database's tables (views, indexes and triggers left out),
// ascending by their bytes.
std::vector<std::string> table_names(const SqliteConnection& db, std::string_view error_prefix);

}  // namespace quillmoth
