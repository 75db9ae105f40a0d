#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// One row of quillmoth_metadata: a fact about the run ("source_kind",
// "runtime_call_count", ...) and its value, both as text.
struct MetadataEntry {
  std::string key;
  std::string value;
};

// The columns of quillmoth_metadata: key and value, both texts, an empty
// text stored as the empty text.
const ColumnList<MetadataEntry>& metadata_columns();

// The table's schema, derived from the column list above.
const TableSchema& metadata_table_schema();

// Binds one entry to a statement prepared from the table's INSERT and steps
// it; texts are borrowed from the entry. A failed step throws SqliteError
// "failed to insert compatibility metadata row: " and SQLite's message, after
// resetting the statement and clearing its bindings.
void insert_metadata_row(SidecarStatement& statement, const MetadataEntry& entry);

// Rewrites quillmoth_metadata of the sidecar at `path` whole, one row per
// entry in list order (entries with one key give one row each). Any failure
// leaves the table as it was before the call.
void write_metadata_table(std::string_view path, const std::vector<MetadataEntry>& entries);

}  // namespace quillmoth
