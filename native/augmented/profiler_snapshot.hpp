#pragma once

#include <string>
#include <vector>

#include "catalog/raw_source_snapshot.hpp"

namespace quillmoth {

// Creates the augmented database at `target` holding the profiler data, and
// says what it put there.
//
// One source is copied page for page (mode "sqlite_snapshot"): the target
// starts as an exact copy of it, tables, indexes, views and triggers under
// their own names, in rollback-journal mode whatever the source's. A source
// that already holds an object under a name the program creates its own
// objects under ("quillmoth_", "idx_quillmoth_", ... ASCII case ignored) is
// refused with std::invalid_argument
// "input already contains QuillMoth-owned tables: " + the name.
//
// Several sources (the databases of a split profile directory) are attached
// read-only in turn and each table t of source n is copied into
// "quillmoth_raw_<n, three digits or more>__t" (mode
// "namespaced_table_copy"), its source rowid first under
// "__quillmoth_source_rowid__" (one "_" more for each column of the table
// that already bears the name). Only tables are copied.
//
// A table's rowid is read under the first of rowid, _rowid_ and oid that is
// not one of its columns; a WITHOUT ROWID table, or one with all three, has
// none. Failures throw, std::runtime_error for SQLite's, with the failing
// step named; the partly written target is the caller's to remove.
RawSourceSnapshot snapshot_profiler_databases(const std::vector<std::string>& sources, const std::string& target);

}  // namespace quillmoth
