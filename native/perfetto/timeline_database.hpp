#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// The prefix of every failed query of the export's timeline readers.
inline constexpr std::string_view kPerfettoQueryFailed = "Perfetto export query failed: ";

// Whether the file is a QuillMoth queryable database timeline: it opens
// read-only and its quillmoth_metadata says artifact_kind is
// queryable_database_timeline. Every failure answers false.
bool is_queryable_database_timeline(const std::string& path);

// Opens a timeline database read-only, defensive, without extension loading
// and with trusted schema on: its own context views call json_valid() in
// their schema, which an untrusted schema refuses. Profiler inputs never open
// this way. A WAL database whose -shm file cannot be made opens immutable.
// Throws SqliteError "failed to open " + `subject` + ": " and SQLite's
// message ("open failed" when SQLite gave no handle).
SqliteConnection open_timeline_database(const std::string& path,
                                        std::string_view subject = "queryable database timeline");

// Prepares a query of the export; a refusal throws SqliteError
// "Perfetto export query failed: " + SQLite's message + "\n" + the SQL.
SqliteStatement prepare_timeline_statement(const SqliteConnection& db, const std::string& sql);

// Whether the schema has an object of that name (a table, a view, an index
// or a trigger). A failed query throws as prepare_timeline_statement does.
bool timeline_table_exists(const SqliteConnection& db, std::string_view name);

// The same two for a reader whose failures carry their own prefix (the
// rank timelines of a distributed export).
SqliteStatement prepare_timeline_statement(const SqliteConnection& db, const std::string& sql,
                                           std::string_view error_prefix);
bool timeline_table_exists(const SqliteConnection& db, std::string_view name, std::string_view error_prefix);

// A column read as the export's 32-bit ids and counts; NULL reads as 0.
inline std::int32_t column_int32(const SqliteStatement& statement, int column) {
  return static_cast<std::int32_t>(sqlite3_column_int(statement.handle(), column));
}

}  // namespace quillmoth
