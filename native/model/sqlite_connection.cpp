#include "model/sqlite_connection.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "model/ascii_case.hpp"

namespace quillmoth {

namespace {

// Read by every read-only open that has the immutable fallback; when set, the schema probe is
// skipped and the file goes straight to the immutable reopen.
std::atomic<bool> force_immutable{false};

// The marked paths and the mutex that guards them, so that marks, unmarks and lookups from
// different threads don't race.
struct BulkLoadedFiles {
  std::mutex mutex;
  std::set<std::string> paths;
};

// A function-local static is built on first use, so the set exists whatever order static
// initialisation runs in.
BulkLoadedFiles& bulk_loaded_files() {
  static BulkLoadedFiles files;
  return files;
}

// The settings of a connection to a file the run builds privately, for its
// main database only (a profile attached to be copied keeps its own).
void apply_bulk_load_settings(sqlite3* db, std::string_view subject) {
  // The page size takes only while the file is still empty.
  const std::string settings = "PRAGMA main.page_size=" + std::to_string(kBulkLoadPageBytes) +
                               "; PRAGMA main.locking_mode=EXCLUSIVE; PRAGMA main.synchronous=OFF; "
                               "PRAGMA main.journal_mode=OFF; PRAGMA main.cache_size=-" +
                               std::to_string(kBulkLoadCacheKiB) + "; PRAGMA threads=4";
  exec_sqlite(db, settings, "failed to set up " + std::string(subject) + ": ");
}

// SQLite counts every allocation under a global mutex unless told otherwise
// before its first use; nothing here reads those counts. Turned off once,
// before the first connection; when SQLite is already in use the call is
// refused and the counting simply stays.
void stop_allocation_counting_once() {
  // The static makes the lambda run once per process; a refusal is not treated as an error and is
  // never retried.
  static const bool stopped = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)stopped;
}

// Builds the runtime_error text before the members exist; reserving the total length lets the
// three appends allocate only once.
std::string join(std::string_view a, std::string_view b, std::string_view c) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a);
  text.append(b);
  text.append(c);
  return text;
}

// Sets one boolean connection option and reads back what SQLite took: a
// build that refuses an option, or leaves it as it was, gets no connection.
void apply_switch(sqlite3* db, int option, SqliteSwitch wanted_switch, std::string_view option_name,
                  std::string_view subject) {
  // build_default neither sets the option nor reads it back.
  if (wanted_switch == SqliteSwitch::build_default) return;
  const int wanted = wanted_switch == SqliteSwitch::on ? 1 : 0;
  const std::string failing = "failed to harden " + std::string(subject) + ": " + std::string(option_name) + " " +
                              std::string(sqlite_switch_text(wanted_switch));
  // Starts at -1, which matches neither wanted value, so a build that writes nothing back is also
  // caught by the comparison below.
  int taken = -1;
  const int rc = sqlite3_db_config(db, option, wanted, &taken);
  if (rc != SQLITE_OK) throw SqliteError(failing + ": ", rc, sqlite3_errstr(rc));
  // Example: defensive mode wanted on (1) but taken as 0 throws "failed to harden <subject>:
  // defensive mode on was not applied".
  if (taken != wanted) throw SqliteError(failing + " was not applied", SQLITE_ERROR, "");
}

void apply_switches(sqlite3* db, const SqliteOpenFlags& flags, std::string_view subject) {
  // The first refusal throws, so the options after it are not tried.
  apply_switch(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, flags.trusted_schema, "trusted schema", subject);
  apply_switch(db, SQLITE_DBCONFIG_DEFENSIVE, flags.defensive, "defensive mode", subject);
  apply_switch(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, flags.extension_loading, "extension loading", subject);
}

// The result of the first read of a read-only connection, which reads the
// schema, and SQLite's message when it failed.
struct FirstRead {
  int rc = SQLITE_OK;
  std::string error;
};

FirstRead read_schema_first(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  // A query on sqlite_master forces the schema to load, which makes this the first read that a
  // refused -shm file fails.
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master LIMIT 1", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  FirstRead first;
  // ROW and DONE both count as a read (an empty database gives DONE); the message is copied before
  // the statement is finalised.
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) first = {rc, sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);
  return first;
}

// A WAL database opened read-only where its -shm file cannot be created opens
// fine but fails its first read.
bool refused_for_shm(const FirstRead& first) {
  // Masking to the low byte reads an extended result code as its primary one, so every variant of
  // these two codes matches.
  return (first.rc & 0xFF) == SQLITE_READONLY || (first.rc & 0xFF) == SQLITE_CANTOPEN;
}

// SQLite's no-follow open refuses a symbolic link in any component of the
// name, yet a profile or output under a linked folder (a linked home or
// scratch folder) is common: the folders are resolved here, so only a link
// in place of the file itself is refused. A folder that cannot be resolved
// is left for the open to report.
std::filesystem::path with_folders_resolved(const std::filesystem::path& absolute) {
  std::error_code error;
  // canonical needs the folder to exist and resolves each link in it: with /home linked to
  // /data/home, /home/u/out.db becomes /data/home/u/out.db, and out.db itself is left for
  // no-follow to check.
  const std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), error);
  if (error) return absolute;
  return folder / absolute.filename();
}

}  // namespace

// Every byte outside letters, digits, "-._~" and "/" becomes %XX in upper-case hex, one escape per
// byte: "a b?.db" gives "file:a%20b%3F.db".
std::string sqlite_file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

// The prefix and SQLite's message are also kept apart, so with_failure_context can rebuild the
// error with another prefix; the suffix appears only in what().
SqliteError::SqliteError(std::string_view prefix, int code, std::string_view sqlite_message, std::string_view suffix)
    : std::runtime_error(join(prefix, sqlite_message, suffix)),
      code_(code),
      prefix_(prefix),
      sqlite_message_(sqlite_message) {}

std::string_view sqlite_switch_text(SqliteSwitch value) {
  switch (value) {
    case SqliteSwitch::on:
      return "on";
    case SqliteSwitch::off:
      return "off";
    case SqliteSwitch::build_default:
      break;
  }
  // Reached by build_default and by any value outside the three enumerators.
  return "build default";
}

SqliteConnection::SqliteConnection(const std::string& path, const SqliteOpenFlags& flags, std::string_view subject,
                                   std::string_view no_handle_message, const SqlitePrepareText& prepare)
    : subject_(subject), prepare_prefix_(prepare.prefix), prepare_names_sql_(prepare.names_sql) {
  // 0 leaves the threading mode as the SQLite build sets it.
  int open_flags = flags.single_thread ? SQLITE_OPEN_NOMUTEX : 0;
  if (flags.uri_file_names) open_flags |= SQLITE_OPEN_URI;
  if (flags.no_follow) open_flags |= SQLITE_OPEN_NOFOLLOW;
  if (flags.access == SqliteAccess::read_only) {
    open(path, open_flags | SQLITE_OPEN_READONLY, flags, no_handle_message);
    // Without the fallback, a refused first read surfaces at the caller's first statement.
    if (!flags.immutable_fallback) return;
    if (!force_immutable.load()) {
      FirstRead first = read_schema_first(db_);
      if (!refused_for_shm(first)) {
        // Any other failure, such as a damaged schema, is kept for schema_read_error() and the
        // plain connection stays; a successful read stores an empty string.
        schema_read_error_ = std::move(first.error);
        return;
      }
    }
    release();
    immutable_ = true;
    // immutable=1 lets SQLite read with no locks and no -shm file; the path is percent-encoded so
    // its '?' or '%' stay part of the name, and SQLITE_OPEN_URI is added whatever uri_file_names
    // says.
    open(sqlite_file_uri(path) + "?immutable=1", open_flags | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, flags,
         no_handle_message);
    return;
  }
  const std::string open_prefix = "failed to open " + subject_ + ": ";
  if (path.empty()) throw SqliteError(open_prefix, SQLITE_CANTOPEN, "empty output path");
  std::error_code error;
  // absolute only prefixes the working folder; it resolves no links and needs no existing file.
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) throw SqliteError(open_prefix, SQLITE_CANTOPEN, error.message());
  const std::filesystem::path name = flags.no_follow ? with_folders_resolved(absolute) : absolute;
  // A bulk-loaded file is private to the one stage writing it, so its
  // connection needs no mutex of its own.
  const bool bulk_loaded = is_bulk_loaded_file(absolute.string());
  // The lookup uses the absolute path before the folders are resolved, so a file must be marked in
  // that form.
  if (bulk_loaded) open_flags |= SQLITE_OPEN_NOMUTEX;
  open(name.string(), open_flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, flags, no_handle_message);
  if (!bulk_loaded) return;
  try {
    // A constructor that throws runs no destructor, so the connection is released here before the
    // rethrow.
    apply_bulk_load_settings(db_, subject_);
  } catch (...) {
    release();
    throw;
  }
}

void SqliteConnection::open(const std::string& name, int open_flags, const SqliteOpenFlags& flags,
                            std::string_view no_handle) {
  // Runs before each open, so the switch comes before SQLite's first use in the process.
  stop_allocation_counting_once();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, open_flags, nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle SQLite can give no message, so the caller's no_handle text is used; a
    // handle returned with a failure is closed before the throw.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : std::string(no_handle);
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    if (db != nullptr) sqlite3_close_v2(db);
    throw SqliteError("failed to open " + subject_ + ": ", code, message);
  }
  try {
    apply_switches(db, flags, subject_);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  // db_ is set only after every switch held, so a holder never keeps a connection with an option
  // refused.
  db_ = db;
}

// Unlike sqlite3_close, which answers SQLITE_BUSY and keeps the connection
// while a statement is unfinalised, close_v2 always lets go of it.
void SqliteConnection::release() noexcept {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteConnection::close() {
  if (db_ == nullptr) return;
  // Plain sqlite3_close is used here so that a refusal (SQLITE_BUSY) is reported instead of
  // deferred.
  const int rc = sqlite3_close(db_);
  if (rc == SQLITE_OK) {
    db_ = nullptr;
    return;
  }
  // db_ is kept on refusal, so the destructor's release() can let go of it later.
  throw SqliteError("failed to close " + subject_ + ": ", rc, sqlite3_errmsg(db_));
}

SqliteConnection::~SqliteConnection() { release(); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(other.db_),
      subject_(std::move(other.subject_)),
      prepare_prefix_(std::move(other.prepare_prefix_)),
      prepare_names_sql_(other.prepare_names_sql_),
      immutable_(other.immutable_),
      schema_read_error_(std::move(other.schema_read_error_)) {
  // The moved-from holder keeps a null handle, so its destructor closes nothing.
  other.db_ = nullptr;
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    // The current connection is let go before the other's is taken over.
    release();
    db_ = other.db_;
    subject_ = std::move(other.subject_);
    prepare_prefix_ = std::move(other.prepare_prefix_);
    prepare_names_sql_ = other.prepare_names_sql_;
    immutable_ = other.immutable_;
    schema_read_error_ = std::move(other.schema_read_error_);
    other.db_ = nullptr;
  }
  return *this;
}

void mark_bulk_loaded_file(const std::string& absolute_path) {
  BulkLoadedFiles& files = bulk_loaded_files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  // Paths are compared as exact strings, so a path is marked only once however often it is
  // inserted.
  files.paths.insert(absolute_path);
}

void unmark_bulk_loaded_file(const std::string& absolute_path) {
  BulkLoadedFiles& files = bulk_loaded_files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  // Erasing a path that is not marked does nothing.
  files.paths.erase(absolute_path);
}

bool is_bulk_loaded_file(const std::string& absolute_path) {
  BulkLoadedFiles& files = bulk_loaded_files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  return files.paths.count(absolute_path) != 0;
}

void SqliteConnection::force_immutable_fallback_for_testing(bool force) { force_immutable.store(force); }

void exec_sqlite(sqlite3* db, const std::string& sql, std::string_view error_prefix) {
  char* error = nullptr;
  // sqlite3_exec runs the statements in turn and stops at the first failure; the statements before
  // it stay applied.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  // The exec's own error text is preferred; it is SQLite's allocation and is freed here, and
  // sqlite3_free ignores a null pointer.
  const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  throw SqliteError(error_prefix, sqlite3_extended_errcode(db), message);
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql, std::string_view error_prefix) : db_(db) {
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr);
  if (rc == SQLITE_OK) return;
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  // With no handle to read from, fail falls back to rc and its generic text.
  fail(error_prefix, rc);
}

SqliteStatement::SqliteStatement(const SqliteConnection& db, const std::string& sql) : db_(db.handle()) {
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr);
  if (rc == SQLITE_OK) return;
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  // Example with names_sql set: "failed to prepare SQLite statement: no such table: t; sql=SELECT
  // * FROM t".
  throw SqliteError(db.prepare_error_prefix(), sqlite3_extended_errcode(db_), sqlite3_errmsg(db_),
                    db.prepare_error_names_sql() ? "; sql=" + sql : std::string());
}

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // Only the statement is owned; the connection pointer is just copied.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

void SqliteStatement::bind_int64(int index, std::int64_t value, std::string_view error_prefix) const {
  check_bind(sqlite3_bind_int64(stmt_, index, value), error_prefix);
}

void SqliteStatement::bind_real(int index, double value, std::string_view error_prefix) const {
  check_bind(sqlite3_bind_double(stmt_, index, value), error_prefix);
}

void SqliteStatement::bind_null(int index, std::string_view error_prefix) const {
  check_bind(sqlite3_bind_null(stmt_, index), error_prefix);
}

// SQLite binds NULL for a null pointer; an empty view stays an empty text.
void SqliteStatement::bind_text(int index, std::string_view text, std::string_view error_prefix) const {
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the view may end right after the call.
  check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), error_prefix);
}

void SqliteStatement::bind_borrowed_text(int index, std::string_view text, std::string_view error_prefix) const {
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC keeps only the pointer, so the caller's bytes must stay unchanged until the next
  // step.
  check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8), error_prefix);
}

void SqliteStatement::step_done(std::string_view what) const {
  const int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_DONE) fail(std::string(what) + ": ", rc);
  // Clearing the bindings sets every parameter back to NULL, so a later row that skips a bind
  // writes NULL rather than the previous row's value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::fail(std::string_view error_prefix, int rc) const {
  // With a connection, its last extended code and message replace rc; without one, rc and SQLite's
  // generic text for it are used.
  const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
  throw SqliteError(error_prefix, code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  // sqlite3_column_text gives a null pointer for NULL; building from a char pointer stops at the
  // first NUL byte.
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text));
}

std::vector<std::string> table_columns(const SqliteConnection& db, std::string_view table,
                                       std::string_view error_prefix) {
  // The table name is bound as ?1 and never pasted into the SQL; a missing table yields no rows
  // and so an empty list.
  const SqliteStatement listing(db, "SELECT name FROM pragma_table_info(?1)");
  listing.bind_text(1, table, error_prefix);
  std::vector<std::string> columns;
  while (listing.step_row(error_prefix)) columns.push_back(column_text(listing, 0));
  return columns;
}

bool has_column(const SqliteConnection& db, std::string_view table, std::string_view column,
                std::string_view error_prefix) {
  for (const std::string& name : table_columns(db, table, error_prefix)) {
    // Only ASCII letters compare case-blind, as SQLite does with identifiers.
    if (ascii_equal_ci(name, column)) return true;
  }
  return false;
}

std::vector<std::string> table_names(const SqliteConnection& db, std::string_view error_prefix) {
  // ORDER BY uses the BINARY collation, so names sort by their raw bytes.
  const SqliteStatement listing(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  std::vector<std::string> tables;
  while (listing.step_row(error_prefix)) tables.push_back(column_text(listing, 0));
  return tables;
}

}  // namespace quillmoth
