#include "perfetto/timeline_database.hpp"

namespace quillmoth {

SqliteConnection open_timeline_database(const std::string& path) {
  const SqliteOpenFlags flags{.access = SqliteAccess::read_only,
                              .defensive = SqliteSwitch::on,
                              .trusted_schema = SqliteSwitch::on,
                              .extension_loading = SqliteSwitch::off};
  return SqliteConnection(path, flags, "queryable database timeline", "open failed");
}

SqliteStatement prepare_timeline_statement(const SqliteConnection& db, const std::string& sql) {
  try {
    return SqliteStatement(db.handle(), sql, kPerfettoQueryFailed);
  } catch (const SqliteError& error) {
    throw SqliteError(kPerfettoQueryFailed, error.code(), error.sqlite_message(), "\n" + sql);
  }
}

bool timeline_table_exists(const SqliteConnection& db, std::string_view name) {
  const SqliteStatement statement = prepare_timeline_statement(db, "SELECT 1 FROM sqlite_master WHERE name=? LIMIT 1");
  statement.bind_text(1, name, kPerfettoQueryFailed);
  return statement.step_row(kPerfettoQueryFailed);
}

bool is_queryable_database_timeline(const std::string& path) {
  try {
    const SqliteConnection db = open_timeline_database(path);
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
