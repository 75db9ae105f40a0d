/*
 * Opens the SQLite databases the program writes and runs SQL on them. OutputConnection owns one
 * handle: the destructor and move assignment close it, and a move leaves the source null, so one
 * holder closes it. open_output_database checks and absolutizes the path, opens it, and wraps the
 * handle only on success. exec_output_sql turns any failure into a prefixed exception.
 */
#include "schema/output_connection.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quillmoth {

OutputConnection::~OutputConnection() {
  if (db_ != nullptr) sqlite3_close(db_);
}

OutputConnection& OutputConnection::operator=(OutputConnection&& other) noexcept {
  if (this != &other) {
    // The held handle is closed before taking the other's. The self check above keeps this from
    // closing the handle it would then keep.
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

OutputConnection open_output_database(std::string_view path, int flags, std::string_view error_prefix,
                                      std::string_view no_handle_message) {
  // An empty name would open a private temporary database that vanishes on
  // close: a run would report success with nothing on disk.
  if (path.empty()) throw std::runtime_error(std::string(error_prefix) + "empty output path");
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) throw std::runtime_error(std::string(error_prefix) + error.message());
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(absolute.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when the open fails. Its message is copied here, before the
    // close below frees the handle.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : std::string(no_handle_message);
    if (db != nullptr) sqlite3_close(db);
    throw std::runtime_error(std::string(error_prefix) + message);
  }
  return OutputConnection(db);
}

void exec_output_sql(sqlite3* db, const std::string& sql, std::string_view error_prefix) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
  // The error text is copied into a string before sqlite3_free releases it.
  const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  throw std::runtime_error(std::string(error_prefix) + message);
}

}  // namespace quillmoth
