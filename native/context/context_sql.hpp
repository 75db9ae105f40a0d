#pragma once

#include <set>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// SQL helpers of the scheduler context import, on the augmented database's
// connection.

// Prepares the whole text; a refusal throws SqliteError
// "context SQL preparation failed: " + SQLite's message.
SqliteStatement prepare_context_statement(const SqliteConnection& db, const std::string& sql);

// Runs a script; a failure throws SqliteError
// "scheduler context import failed: " + SQLite's message.
void exec_context_sql(const SqliteConnection& db, const std::string& sql);

// Prefix of the import's failed statements, with its ": ".
inline constexpr std::string_view kContextImportFailed = "scheduler context import failed: ";

// The column's text with all its bytes (NUL bytes included); "" for NULL.
std::string column_text_string(const SqliteStatement& statement, int column);

// The table's column names, compared byte by byte; empty for a missing table.
std::set<std::string> load_table_column_names(const SqliteConnection& db, std::string_view table);

}  // namespace quillmoth
