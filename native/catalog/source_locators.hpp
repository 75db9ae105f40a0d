#pragma once

#include "catalog/raw_source_snapshot.hpp"
#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Proves that every source locator (raw_json's $.source_path, source_table,
// source_key) of quillmoth_event_source, quillmoth_runtime_call and
// quillmoth_device_work that names an embedded raw table resolves to a row
// of it: the key must be the plain decimal text of a source rowid that the
// embedded table holds. Runs on the catalog's open connection, inside its
// transaction, and leaves the database as it found it. The first failing raw
// table, in snapshot order, throws std::runtime_error:
//   "source-linked analysis rows reference embedded table without a stable
//    rowid: <path>:<table>" (a named table copied without a rowid), or
//   "source-linked analysis rows do not resolve to an embedded raw row:
//    <path>:<table> (<unresolved> unresolved of <total>)".
void validate_source_locators(const SqliteConnection& db, const RawSourceSnapshot& snapshot);

// The event source, runtime call and device work locator views, which tie
// each row to its embedded raw table and say "embedded_raw",
// "analysis_synthetic" (event sources of synthetic and replay-unit tables)
// or "unresolved".
void create_source_locator_views(const SqliteConnection& db);

}  // namespace quillmoth
