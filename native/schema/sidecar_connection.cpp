#include "schema/sidecar_connection.hpp"

namespace quillmoth {

OutputConnection open_compatibility_sidecar(std::string_view path) {
  return SqliteConnection(std::string(path), SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                          "compatibility sidecar", "unknown sqlite open error",
                          {.prefix = "failed to prepare compatibility sidecar SQL: "});
}

void exec_sidecar_sql(sqlite3* db, const std::string& sql) {
  exec_sqlite(db, sql, "failed to materialize compatibility sidecar: ");
}

SidecarStatement::SidecarStatement(sqlite3* db, const std::string& sql)
    : statement_(db, sql, "failed to prepare compatibility sidecar SQL: ") {}

void SidecarStatement::bind_text(int index, std::string_view text) {
  statement_.bind_text(index, text, "failed to bind compatibility sidecar text: ");
}

void SidecarStatement::bind_borrowed_text(int index, const std::string& text) {
  statement_.bind_borrowed_text(index, text, "failed to bind borrowed compatibility sidecar text: ");
}

void SidecarStatement::bind_int64(int index, std::int64_t value) {
  statement_.bind_int64(index, value, "failed to bind compatibility sidecar integer: ");
}

void SidecarStatement::bind_real(int index, double value) {
  statement_.bind_real(index, value, "failed to bind compatibility sidecar real: ");
}

void SidecarStatement::bind_null(int index) {
  statement_.bind_null(index, "failed to bind compatibility sidecar null: ");
}

}  // namespace quillmoth
