/*
 * Opens the compatibility sidecar, and wraps SqliteStatement so that each prepare or bind failure
 * carries the message prefix of one table family. The sidecar's own prefixes are one static set,
 * which every statement built without explicit words shares.
 */
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

OutputConnection open_compatibility_sidecar(std::string_view path) {
  // The view is copied into a std::string because SQLite takes the path as a NUL-terminated C
  // string, and a string_view does not promise one.
  return SqliteConnection(std::string(path), SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                          "compatibility sidecar", "unknown sqlite open error",
                          {.prefix = "failed to prepare compatibility sidecar SQL: "});
}

const SidecarStatementWords& compatibility_sidecar_words() {
  // This is a function-local static, so the returned reference stays valid for the whole run and
  // meets the rule that the words outlive every statement that points at them.
  static const SidecarStatementWords words{
      .prepare = "failed to prepare compatibility sidecar SQL: ",
      .text_bind = "failed to bind compatibility sidecar text: ",
      .borrowed_text_bind = "failed to bind borrowed compatibility sidecar text: ",
      .integer_bind = "failed to bind compatibility sidecar integer: ",
      .real_bind = "failed to bind compatibility sidecar real: ",
      .null_bind = "failed to bind compatibility sidecar null: ",
  };
  return words;
}

SidecarStatement::SidecarStatement(sqlite3* db, const std::string& sql)
    : SidecarStatement(db, sql, compatibility_sidecar_words()) {}

// words_ is declared before statement_, so it is set before the prepare runs. A failed prepare
// throws out of the constructor with words.prepare as its prefix.
SidecarStatement::SidecarStatement(sqlite3* db, const std::string& sql, const SidecarStatementWords& words)
    : words_(&words), statement_(db, sql, words.prepare) {}

void SidecarStatement::bind_text(int index, std::string_view text) {
  statement_.bind_text(index, text, words_->text_bind);
}

void SidecarStatement::bind_borrowed_text(int index, const std::string& text) {
  statement_.bind_borrowed_text(index, text, words_->borrowed_text_bind);
}

void SidecarStatement::bind_borrowed_view(int index, std::string_view text) {
  statement_.bind_borrowed_text(index, text, words_->borrowed_text_bind);
}

void SidecarStatement::bind_int64(int index, std::int64_t value) {
  statement_.bind_int64(index, value, words_->integer_bind);
}

void SidecarStatement::bind_real(int index, double value) {
  statement_.bind_real(index, value, words_->real_bind);
}

void SidecarStatement::bind_null(int index) {
  statement_.bind_null(index, words_->null_bind);
}

}  // namespace quillmoth
