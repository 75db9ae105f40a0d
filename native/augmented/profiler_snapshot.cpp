#include "augmented/profiler_snapshot.hpp"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string_view>

#include "model/ascii_case.hpp"
#include "model/normalised_path.hpp"
#include "model/row_id_prefixes.hpp"
#include "model/sha256.hpp"
#include "model/sqlite_reader.hpp"
#include "schema/augmented_sql.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotMode = "sqlite_snapshot";
constexpr std::string_view kSplitCopyMode = "namespaced_table_copy";
constexpr std::string_view kSourceRowidColumn = "__quillmoth_source_rowid__";

// The prefixes the program creates its tables, views and indexes under. A
// profiler object named so would be filled, fired or replaced by the
// program's writers.
constexpr std::array<std::string_view, 6> kOwnedPrefixes = {
    "quillmoth_",   "idx_quillmoth_", "idx_global_collective_", "idx_structural_order_",
    "idx_context_", "idx_scheduler_",
};

bool has_owned_prefix(std::string_view name) {
  for (const std::string_view prefix : kOwnedPrefixes) {
    if (name.size() >= prefix.size() && ascii_equal_ci(name.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

// The source's position with at least three digits: 000, 001, ..., 1000.
std::string padded_ordinal(std::size_t ordinal) {
  std::string digits = std::to_string(ordinal);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

RawSourceDatabase describe_source_file(std::size_t ordinal, const std::string& path, std::string_view mode) {
  return {std::string(kRawSourceIdPrefix) + padded_ordinal(ordinal), static_cast<std::int32_t>(ordinal), path,
          std::string(mode), static_cast<std::uint64_t>(fs::file_size(path)), sha256_file_hex(path)};
}

// The user tables of a schema, ascending by name; SQLite's own (sqlite_%)
// are left out.
std::vector<std::string> list_profiler_tables(const SqliteConnection& db, std::string_view schema) {
  constexpr std::string_view kError = "failed to inventory profiler tables: ";
  const SqliteStatement listing(db.handle(),
                                "SELECT name FROM " + quote_sql_identifier(schema) +
                                    ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                                kError);
  std::vector<std::string> tables;
  while (listing.step_row(kError)) tables.push_back(column_text(listing, 0));
  return tables;
}

// A table's columns (generated ones included) and the name its rowid reads
// under: the first of rowid, _rowid_ and oid that no column takes; empty
// when it has none (WITHOUT ROWID, or all three names taken).
struct TableShape {
  std::vector<std::string> columns;
  std::string rowid_name;
};

// Column names compare as SQLite compares them: ASCII case ignored.
bool names_a_column(const std::vector<std::string>& columns, std::string_view name) {
  for (const std::string& column : columns) {
    if (ascii_equal_ci(column, name)) return true;
  }
  return false;
}

TableShape inventory_table(const SqliteConnection& db, std::string_view schema, std::string_view table) {
  constexpr std::string_view kError = "failed to inventory profiler columns: ";
  TableShape shape;
  const SqliteStatement columns(db.handle(), "SELECT name FROM pragma_table_xinfo(?1, ?2)", kError);
  columns.bind_text(1, table, kError);
  columns.bind_text(2, schema, kError);
  while (columns.step_row(kError)) shape.columns.push_back(column_text(columns, 0));

  const SqliteStatement listing(db.handle(), "SELECT wr FROM pragma_table_list(?1) WHERE schema = ?2", kError);
  listing.bind_text(1, table, kError);
  listing.bind_text(2, schema, kError);
  if (listing.step_row(kError) && column_int64_or(listing, 0, 0) != 0) return shape;

  for (const std::string_view candidate : {"rowid", "_rowid_", "oid"}) {
    if (!names_a_column(shape.columns, candidate)) {
      shape.rowid_name = candidate;
      break;
    }
  }
  return shape;
}

void fail_on_owned_objects(const SqliteConnection& db) {
  constexpr std::string_view kError = "failed to inventory profiler tables: ";
  const SqliteStatement listing(db.handle(), "SELECT name FROM main.sqlite_master ORDER BY name", kError);
  while (listing.step_row(kError)) {
    const std::string name = column_text(listing, 0);
    if (has_owned_prefix(name)) throw std::invalid_argument("input already contains QuillMoth-owned tables: " + name);
  }
}

// Copy of the whole source into the target file by VACUUM INTO, which keeps
// every rowid (the source locators name them; a plain VACUUM would renumber
// a table without an index). A bulk-loaded target takes the page size of the
// run's own tables and is not synced here: the output is synced once, at
// publication. The target is then switched to a rollback journal: a WAL
// source would otherwise give a WAL copy, whose later commits could stay in a
// -wal file beside the temporary name when the file is renamed.
void backup_profiler_database(const std::string& source, const std::string& target) {
  constexpr std::string_view kCopyStep = "failed to copy profiler DB into augmented DB";
  const std::string copy_failure = std::string(kCopyStep) + ": ";
  {
    const SqliteConnection from(source, kProfileInputFlags, "profiler DB for snapshot", "open failed");
    std::error_code error;
    if (is_bulk_loaded_file(fs::absolute(target, error).string())) {
      exec_sqlite(from.handle(),
                  "PRAGMA main.synchronous=OFF; PRAGMA main.page_size=" + std::to_string(kBulkLoadPageBytes),
                  copy_failure);
    }
    const SqliteStatement copy(from.handle(), "VACUUM INTO ?1", copy_failure);
    copy.bind_text(1, target, copy_failure);
    copy.step_done(kCopyStep);
  }
  const SqliteConnection to = with_failure_context("failed to create augmented DB snapshot: ", [&] {
    return SqliteConnection(target, SqliteOpenFlags{.access = SqliteAccess::read_write_create},
                            "augmented DB snapshot", "open failed");
  });
  exec_sqlite(to.handle(), "PRAGMA journal_mode=DELETE", copy_failure);
}

RawSourceSnapshot describe_snapshot_source(const std::string& source, const SqliteConnection& target) {
  RawSourceSnapshot snapshot;
  snapshot.databases.push_back(describe_source_file(0, source, kSnapshotMode));
  const std::string& source_id = snapshot.databases.front().source_id;
  fail_on_owned_objects(target);
  for (std::string& table : list_profiler_tables(target, "main")) {
    const std::int64_t rows = query_augmented_count(target, "SELECT COUNT(*) FROM " + quote_sql_identifier(table),
                                                    "failed to count profiler table");
    std::string rowid = inventory_table(target, "main", table).rowid_name;
    snapshot.tables.push_back({source_id, source, table, table, std::move(rowid), rows});
  }
  return snapshot;
}

// The rowid column of a table's embedded copy: the reserved name, with one
// "_" more while a column of the table takes it.
std::string embedded_rowid_column(const std::vector<std::string>& columns) {
  std::string name(kSourceRowidColumn);
  while (names_a_column(columns, name)) name += '_';
  return name;
}

void detach_source(const SqliteConnection& target, const std::string& alias, std::string_view context) {
  exec_augmented_sql(target, "DETACH DATABASE " + quote_sql_identifier(alias), context);
}

// Copies every table of the attached source into its namespaced table, each
// by one statement inside SQLite.
void embed_attached_tables(const SqliteConnection& target, const std::string& alias, const RawSourceDatabase& source,
                           RawSourceSnapshot& snapshot) {
  const std::string digits = source.source_id.substr(kRawSourceIdPrefix.size());
  const std::string quoted_alias = quote_sql_identifier(alias);
  for (std::string& table : list_profiler_tables(target, alias)) {
    std::string embedded = "quillmoth_raw_" + digits + "__" + table;
    const TableShape shape = inventory_table(target, alias, table);
    const std::string from = quoted_alias + "." + quote_sql_identifier(table);
    std::string rowid_column;
    std::string copy;
    if (shape.rowid_name.empty()) {
      copy = "SELECT * FROM " + from;
    } else {
      rowid_column = embedded_rowid_column(shape.columns);
      copy = "SELECT " + shape.rowid_name + " AS " + quote_sql_identifier(rowid_column) + ", * FROM " + from +
             " ORDER BY " + shape.rowid_name;
    }
    exec_augmented_sql(target, "CREATE TABLE " + quote_sql_identifier(embedded) + " AS " + copy,
                       "failed to embed split profiler table");
    const std::int64_t rows = query_augmented_count(target, "SELECT COUNT(*) FROM " + quote_sql_identifier(embedded),
                                                    "failed to count embedded profiler table");
    snapshot.tables.push_back(
        {source.source_id, source.source_path, std::move(table), std::move(embedded), std::move(rowid_column), rows});
  }
}

void embed_split_source(const SqliteConnection& target, std::size_t ordinal, const std::string& path,
                        RawSourceSnapshot& snapshot) {
  const std::string normalised = normalised_path(path).string();
  std::error_code error;
  if (!fs::is_regular_file(normalised, error)) {
    throw std::invalid_argument("raw source is not a regular SQLite file: " + normalised);
  }
  snapshot.databases.push_back(describe_source_file(ordinal, normalised, kSplitCopyMode));
  const std::string alias = "raw_source_" + padded_ordinal(ordinal);

  {
    constexpr std::string_view kAttach = "failed to attach split profiler DB";
    const std::string error_prefix = std::string(kAttach) + ": ";
    const SqliteStatement attach(target.handle(), "ATTACH DATABASE ?1 AS " + quote_sql_identifier(alias), error_prefix);
    attach.bind_text(1, sqlite_file_uri(normalised) + "?mode=ro", error_prefix);
    attach.step_done(kAttach);
  }

  try {
    embed_attached_tables(target, alias, snapshot.databases.back(), snapshot);
    detach_source(target, alias, "failed to detach split profiler DB");
  } catch (...) {
    try {
      detach_source(target, alias, "failed to detach split profiler DB after error");
    } catch (const SqliteError&) {
    }
    throw;
  }
}

}  // namespace

RawSourceSnapshot snapshot_profiler_databases(const std::vector<std::string>& sources, const std::string& target) {
  if (sources.size() == 1) {
    backup_profiler_database(sources.front(), target);
    const SqliteConnection db = open_augmented_db(target);
    return describe_snapshot_source(sources.front(), db);
  }
  const SqliteConnection db = open_augmented_db(target);
  RawSourceSnapshot snapshot;
  for (std::size_t ordinal = 0; ordinal < sources.size(); ++ordinal) {
    embed_split_source(db, ordinal, sources[ordinal], snapshot);
  }
  return snapshot;
}

}  // namespace quillmoth
