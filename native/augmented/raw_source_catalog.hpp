#pragma once

#include <string_view>

#include "catalog/raw_source_snapshot.hpp"

namespace quillmoth {

// Records what the snapshot embedded in the augmented database at `path`:
// quillmoth_raw_source_database (one row per source database: id, ordinal,
// path, embedding mode, size, SHA-256) and quillmoth_raw_table (one row per
// embedded table: its source, its name inside the database, the column
// keeping the source rowid, NULL when it has none, and its row count), with
// the locator index on (source_path, source_table). Rows follow the
// snapshot's order. All in one transaction on a connection of its own: a
// failure throws std::runtime_error "<step>: <SQLite's message>" and leaves
// neither table.
void write_raw_source_catalog(std::string_view path, const RawSourceSnapshot& snapshot);

}  // namespace quillmoth
