#pragma once

#include <string>
#include <vector>

#include "schema/table_schema.hpp"

namespace quillmoth::bench {

// How much of a family's write the raw copy repeats.
enum class RawCopy {
  select_only,   // the reads alone, to be taken off the others
  rows,          // every row inserted
  rows_indexed,  // every row, then the source's indexes on those tables
};

// The raw SQLite floor of a table family's write: reads every row of the
// tables from `source` and, unless only selecting, inserts it into the
// fresh file `out` through one prepared INSERT per table, in one
// transaction, binding each value as read. The tables are created first
// from their schemas; with `rows_indexed` the CREATE INDEX statements that
// `source` holds for them run after the rows, in the same transaction.
// Throws std::runtime_error on any SQLite failure.
void copy_tables_by_prepared_insert(const std::string& out, const std::string& source,
                                    const std::vector<TableSchema>& schemas, RawCopy copy);

}  // namespace quillmoth::bench
