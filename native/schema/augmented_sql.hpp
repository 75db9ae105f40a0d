#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// SQL routines of the augmented database's own connection. Names and values
// spliced into its SQL are quoted with quote_sql_identifier and
// quote_sql_literal (model/sqlite_reader.hpp). Failures are SqliteError
// naming the caller's context: `context` + ": " + SQLite's message.

// Opens (creating when missing) the augmented database file at `path`. URI
// file names stay enabled for the "file:...?mode=ro" ATTACH texts that the
// snapshot builds; the path itself is opened as an absolute file name, so it
// is never read as a URI. Failure: SqliteError
// "failed to open augmented DB: " and SQLite's message ("open failed" when
// SQLite returned no handle).
SqliteConnection open_augmented_db(std::string_view path);

// Executes one or more statements, no transaction of its own: statements
// before a failing one stay executed.
void exec_augmented_sql(const SqliteConnection& db, const std::string& sql, std::string_view context);

// Runs a query whose first row holds an integer in its first column and
// returns it, 0 when negative. A query that yields no row fails.
std::int64_t query_augmented_count(const SqliteConnection& db, const std::string& sql, std::string_view context);

}  // namespace quillmoth
