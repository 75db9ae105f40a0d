#include "schema/sidecar_connection.hpp"

#include <stdexcept>

namespace quillmoth {

namespace {

[[noreturn]] void throw_sqlite_failure(std::string_view prefix, sqlite3* db) {
  throw std::runtime_error(std::string(prefix) + sqlite3_errmsg(db));
}

void check_bind(int rc, std::string_view prefix, sqlite3* db) {
  if (rc != SQLITE_OK) throw_sqlite_failure(prefix, db);
}

}  // namespace

OutputConnection open_compatibility_sidecar(std::string_view path) {
  return open_output_database(path, 0, "failed to open compatibility sidecar: ", "unknown sqlite open error");
}

void exec_sidecar_sql(sqlite3* db, const std::string& sql) {
  exec_output_sql(db, sql, "failed to materialize compatibility sidecar: ");
}

SidecarStatement::SidecarStatement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_sqlite_failure("failed to prepare compatibility sidecar SQL: ", db_);
  }
}

SidecarStatement::~SidecarStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void SidecarStatement::bind_text(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer; an empty view stays an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
             "failed to bind compatibility sidecar text: ", db_);
}

void SidecarStatement::bind_borrowed_text(int index, const std::string& text) {
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8),
             "failed to bind borrowed compatibility sidecar text: ", db_);
}

void SidecarStatement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), "failed to bind compatibility sidecar integer: ", db_);
}

void SidecarStatement::bind_real(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), "failed to bind compatibility sidecar real: ", db_);
}

void SidecarStatement::bind_null(int index) {
  check_bind(sqlite3_bind_null(stmt_, index), "failed to bind compatibility sidecar null: ", db_);
}

void SidecarStatement::step_done(std::string_view what) {
  if (sqlite3_step(stmt_) != SQLITE_DONE) throw_sqlite_failure(std::string(what) + ": ", db_);
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool table_has_column(sqlite3* db, std::string_view table, std::string_view column) {
  SidecarStatement probe(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  probe.bind_text(1, table);
  probe.bind_text(2, column);
  const int rc = sqlite3_step(probe.handle());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite_failure("failed to inspect compatibility table: ", db);
}

}  // namespace quillmoth
