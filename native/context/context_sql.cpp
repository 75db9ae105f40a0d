#include "context/context_sql.hpp"

#include "model/sqlite_reader.hpp"
#include "schema/augmented_sql.hpp"

namespace quillmoth {

SqliteStatement prepare_context_statement(const SqliteConnection& db, const std::string& sql) {
  return SqliteStatement(db.handle(), sql, "context SQL preparation failed: ");
}

void exec_context_sql(const SqliteConnection& db, const std::string& sql) {
  exec_augmented_sql(db, sql, "scheduler context import failed");
}

std::string column_text_string(const SqliteStatement& statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement.handle(), column);
  if (text == nullptr) return std::string();
  // The byte count is read after sqlite3_column_text, so it measures the text form and keeps any
  // embedded NUL bytes that a C-string copy would cut off.
  const int bytes = sqlite3_column_bytes(statement.handle(), column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::set<std::string> load_table_column_names(const SqliteConnection& db, std::string_view table) {
  const SqliteStatement columns =
      prepare_context_statement(db, "PRAGMA table_info(" + quote_sql_identifier(table) + ")");
  std::set<std::string> names;
  while (columns.step_row(kContextImportFailed)) names.insert(column_text_string(columns, 1));
  return names;
}

}  // namespace quillmoth
