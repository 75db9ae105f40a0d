/*
 * Writes two catalog tables into an augmented database, listing the source databases and tables
 * that a snapshot embedded, and then indexes them. write_raw_source_catalog opens its own
 * connection and starts one write transaction. It creates both tables, fills them through the two
 * insert helpers with one prepared statement each, adds the locator index and commits. Any
 * exception rolls the transaction back and is rethrown.
 */
#include "augmented/raw_source_catalog.hpp"

#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace {

// source_id is the key, so a snapshot that lists the same id twice violates it on insert and the
// whole write is abandoned.
constexpr const char* kCreateSourceDatabaseTable =
    "CREATE TABLE quillmoth_raw_source_database ("
    "source_id TEXT NOT NULL PRIMARY KEY, "
    "source_ordinal INTEGER NOT NULL, "
    "source_path TEXT NOT NULL, "
    "embedded_mode TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, "
    "sha256 TEXT NOT NULL)";

// Keyed by (source_id, source_table); source_rowid_column is the only column that may be NULL.
constexpr const char* kCreateRawTableTable =
    "CREATE TABLE quillmoth_raw_table ("
    "source_id TEXT NOT NULL, "
    "source_path TEXT NOT NULL, "
    "source_table TEXT NOT NULL, "
    "embedded_table_name TEXT NOT NULL, "
    "source_rowid_column TEXT, "
    "row_count INTEGER NOT NULL, "
    "PRIMARY KEY (source_id, source_table))";

void insert_source_databases(const SqliteConnection& db, const std::vector<RawSourceDatabase>& databases) {
  constexpr std::string_view kContext = "failed to insert raw source catalog row";
  const std::string error_prefix = std::string(kContext) + ": ";
  // Prepared once and rebound for each row. The ?1..?6 order has to follow the table's column
  // order, because the INSERT names no columns.
  const SqliteStatement insert(db.handle(), "INSERT INTO quillmoth_raw_source_database VALUES(?1,?2,?3,?4,?5,?6)",
                               error_prefix);
  for (const RawSourceDatabase& row : databases) {
    insert.bind_borrowed_text(1, row.source_id, error_prefix);
    insert.bind_int64(2, row.source_ordinal, error_prefix);
    insert.bind_borrowed_text(3, row.source_path, error_prefix);
    insert.bind_borrowed_text(4, row.embedded_mode, error_prefix);
    // SQLite integers are signed 64-bit, hence the cast before binding.
    insert.bind_int64(5, static_cast<std::int64_t>(row.size_bytes), error_prefix);
    insert.bind_borrowed_text(6, row.sha256, error_prefix);
    insert.step_done(kContext);
  }
}

void insert_raw_tables(const SqliteConnection& db, const std::vector<RawSourceTable>& tables) {
  constexpr std::string_view kContext = "failed to insert raw table catalog row";
  const std::string error_prefix = std::string(kContext) + ": ";
  const SqliteStatement insert(db.handle(), "INSERT INTO quillmoth_raw_table VALUES(?1,?2,?3,?4,?5,?6)", error_prefix);
  for (const RawSourceTable& row : tables) {
    insert.bind_borrowed_text(1, row.source_id, error_prefix);
    insert.bind_borrowed_text(2, row.source_path, error_prefix);
    insert.bind_borrowed_text(3, row.source_table, error_prefix);
    insert.bind_borrowed_text(4, row.embedded_table_name, error_prefix);
    // An empty column name is stored as NULL rather than as an empty string.
    if (row.source_rowid_column.empty()) {
      insert.bind_null(5, error_prefix);
    } else {
      insert.bind_borrowed_text(5, row.source_rowid_column, error_prefix);
    }
    insert.bind_int64(6, row.row_count, error_prefix);
    insert.step_done(kContext);
  }
}

}  // namespace

void write_raw_source_catalog(std::string_view path, const RawSourceSnapshot& snapshot) {
  const SqliteConnection db = open_augmented_db(path);
  // IMMEDIATE takes the write lock at BEGIN. BEGIN sits outside the try: if it fails, there is no
  // transaction to roll back.
  exec_augmented_sql(db, "BEGIN IMMEDIATE", "begin raw catalog");
  try {
    exec_augmented_sql(db, kCreateSourceDatabaseTable, "failed to create raw source catalog");
    exec_augmented_sql(db, kCreateRawTableTable, "failed to create raw table catalog");
    insert_source_databases(db, snapshot.databases);
    insert_raw_tables(db, snapshot.tables);
    // Locator joins match a source row by (source path, source table).
    create_sql_object_group(db.handle(), SqlObjectGroup::raw_table_locator_index, "failed to index raw table catalog: ");
    exec_augmented_sql(db, "COMMIT", "commit raw catalog");
  } catch (...) {
    // The ROLLBACK result is ignored, so the caller gets the original exception rather than a
    // rollback error.
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace quillmoth
