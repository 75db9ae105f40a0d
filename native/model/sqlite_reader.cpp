#include "model/sqlite_reader.hpp"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {

namespace sqlite_profile_detail {

namespace {

std::atomic<bool> force_immutable{false};

// Sets one boolean connection option and reads back what SQLite took: a
// build that refuses an option, or leaves it as it was, gets no profile read.
void require_db_config(sqlite3* db, int option, int wanted, std::string_view option_name, const std::string& path) {
  int taken = -1;
  const int rc = sqlite3_db_config(db, option, wanted, &taken);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("failed to harden read-only SQLite profile '" + path + "': " +
                             std::string(option_name) + ": " + sqlite3_errstr(rc));
  }
  if (taken != wanted) {
    throw std::runtime_error("failed to harden read-only SQLite profile '" + path + "': " +
                             std::string(option_name) + " was not applied");
  }
}

void harden(sqlite3* db, const std::string& path) {
  require_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted schema off", path);
  require_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode on", path);
  require_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading off", path);
}

// A WAL database opened read-only where its -shm file cannot be created opens
// fine but fails its first read. Reading the schema shows it at once.
bool first_read_refused(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master LIMIT 1", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return false;
  return (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN;
}

}  // namespace

// A connection is only ever used by the thread that opened it (parallel
// readers open one each), so SQLite's per-call connection mutex is left out.
ReadOnlyDatabase::ReadOnlyDatabase(const std::string& path) : path_(path) {
  open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (force_immutable.load() || first_read_refused(db_)) {
    close();
    immutable_ = true;
    open(sqlite_file_uri(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  }
}

void ReadOnlyDatabase::open(const std::string& uri_or_path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri_or_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "unknown SQLite open error";
    if (db != nullptr) sqlite3_close_v2(db);
    throw std::runtime_error("failed to open read-only SQLite profile '" + path_ + "': " + message);
  }
  try {
    harden(db, path_);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  db_ = db;
}

// Unlike sqlite3_close, which answers SQLITE_BUSY and keeps the connection
// while a statement is unfinalised, close_v2 always lets go of it.
void ReadOnlyDatabase::close() noexcept {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

ReadOnlyDatabase::~ReadOnlyDatabase() { close(); }

void ReadOnlyDatabase::force_immutable_fallback_for_testing(bool force) { force_immutable.store(force); }

ProfileStatement::ProfileStatement(const ReadOnlyDatabase& db, const std::string& sql) : db_(db.handle()) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    throw std::runtime_error("failed to prepare SQLite profile query: " + std::string(sqlite3_errmsg(db_)) +
                             "; sql=" + sql);
  }
  stmt_ = stmt;
}

ProfileStatement::~ProfileStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {

void require_bound(const ProfileStatement& statement, int parameter, int rc) {
  if (rc == SQLITE_OK) return;
  throw std::runtime_error("failed to bind SQLite profile query parameter " + std::to_string(parameter) + ": " +
                           sqlite3_errmsg(statement.db()));
}

}  // namespace

void bind_int64(const ProfileStatement& statement, int parameter, std::int64_t value) {
  require_bound(statement, parameter, sqlite3_bind_int64(statement.stmt(), parameter, value));
}

void bind_text(const ProfileStatement& statement, int parameter, std::string_view text) {
  require_bound(statement, parameter,
                sqlite3_bind_text64(statement.stmt(), parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8));
}

bool step_row(const ProfileStatement& statement, std::string_view error_prefix) {
  const int rc = sqlite3_step(statement.stmt());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string(error_prefix) + sqlite3_errmsg(statement.db()));
}

// One column fetch serves both the NULL test and the value: loaders call
// this for every column of millions of rows.
std::int64_t column_int64_or(sqlite3_stmt* stmt, int column, std::int64_t fallback) {
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return fallback;
  return sqlite3_value_int64(value);
}

std::int64_t column_non_negative(sqlite3_stmt* stmt, int column) {
  const std::int64_t value = column_int64_or(stmt, column, 0);
  return value < 0 ? 0 : value;
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text));
}

}  // namespace sqlite_profile_detail

namespace {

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

}  // namespace

namespace {

// Prepares `sql` and steps through all its rows, handing each to `on_row`;
// SQLite's message for the first failure, or an empty text.
template <class OnRow>
std::string read_all_rows(sqlite3* db, const std::string& sql, OnRow on_row) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) on_row(stmt);
  }
  std::string problem = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  return problem;
}

}  // namespace

std::string sqlite_read_problem(const std::string& path) {
  // Opened plainly first, only to learn SQLite's reason when the file cannot
  // be opened at all; the reads then go through the reader's own connection.
  sqlite3* plain = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr);
  const std::string open_problem =
      rc == SQLITE_OK ? std::string() : plain != nullptr ? sqlite3_errmsg(plain) : sqlite3_errstr(rc);
  sqlite3_close(plain);
  if (!open_problem.empty()) return open_problem;

  try {
    const sqlite_profile_detail::ReadOnlyDatabase db(path);
    std::vector<std::string> tables;
    std::string problem = read_all_rows(
        db.handle(),
        "SELECT name FROM sqlite_master WHERE type = 'table' AND upper(substr(sql, 1, 14)) <> 'CREATE VIRTUAL' "
        "ORDER BY name",
        [&](sqlite3_stmt* stmt) { tables.push_back(sqlite_profile_detail::column_text(stmt, 0)); });
    for (const std::string& table : tables) {
      if (!problem.empty()) break;
      problem = read_all_rows(db.handle(), "SELECT 1 FROM " + quote_sql_identifier(table) + " LIMIT 1",
                              [](sqlite3_stmt*) {});
    }
    return problem;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

std::string quote_sql_identifier(std::string_view name) { return quote_with(name, '"'); }

std::string quote_sql_literal(std::string_view text) { return quote_with(text, '\''); }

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

}  // namespace quillmoth
