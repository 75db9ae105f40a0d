/*
 * Opens a timeline database read-only and wraps statement preparation and schema lookups so each
 * failure carries a prefix; the overloads without a prefix pass kPerfettoQueryFailed.
 * is_queryable_database_timeline chains these steps: open, check that quillmoth_metadata exists,
 * then look for the artifact_kind row, with any exception turned into false.
 */
#include "perfetto/timeline_database.hpp"

namespace quillmoth {

SqliteConnection open_timeline_database(const std::string& path, std::string_view subject) {
  const SqliteOpenFlags flags{.access = SqliteAccess::read_only,
                              .defensive = SqliteSwitch::on,
                              .trusted_schema = SqliteSwitch::on,
                              .extension_loading = SqliteSwitch::off,
                              .immutable_fallback = true};
  return SqliteConnection(path, flags, subject, "open failed");
}

SqliteStatement prepare_timeline_statement(const SqliteConnection& db, const std::string& sql,
                                           std::string_view error_prefix) {
  // The statement is built inside with_failure_context, which gets the prefix and the SQL after a
  // newline so that a refused statement's error can name the query.
  return with_failure_context(
      error_prefix, [&] { return SqliteStatement(db.handle(), sql, error_prefix); }, "\n" + sql);
}

SqliteStatement prepare_timeline_statement(const SqliteConnection& db, const std::string& sql) {
  return prepare_timeline_statement(db, sql, kPerfettoQueryFailed);
}

bool timeline_table_exists(const SqliteConnection& db, std::string_view name, std::string_view error_prefix) {
  const SqliteStatement statement =
      prepare_timeline_statement(db, "SELECT 1 FROM sqlite_master WHERE name=? LIMIT 1", error_prefix);
  statement.bind_text(1, name, error_prefix);
  return statement.step_row(error_prefix);
}

bool timeline_table_exists(const SqliteConnection& db, std::string_view name) {
  return timeline_table_exists(db, name, kPerfettoQueryFailed);
}

bool is_queryable_database_timeline(const std::string& path) {
  try {
    const SqliteConnection db = open_timeline_database(path);
    // Checked first, so a database without the metadata table answers false here rather than
    // through a prepare failure that the catch would also turn into false.
    if (!timeline_table_exists(db, "quillmoth_metadata")) return false;
    const SqliteStatement statement = prepare_timeline_statement(
        db,
        "SELECT 1 FROM quillmoth_metadata WHERE key='artifact_kind' AND value='queryable_database_timeline' LIMIT 1");
    return statement.step_row(kPerfettoQueryFailed);
  } catch (...) {
    return false;
  }
}

}  // namespace quillmoth
