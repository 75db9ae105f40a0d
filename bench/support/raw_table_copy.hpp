#pragma once

#include <string>
#include <vector>

#include "schema/table_schema.hpp"

namespace quillmoth::bench {

// The raw SQLite floor of a table family's write: reads every row of the
// tables from `source` and, unless `select_only`, inserts it into the fresh
// file `out` through one prepared INSERT per table, in one transaction,
// binding each value as read. The tables are created first from their
// schemas; no index is made. Timing it with `select_only` gives the reads
// alone, to be taken off. Throws std::runtime_error on any SQLite failure.
void copy_tables_by_prepared_insert(const std::string& out, const std::string& source,
                                    const std::vector<TableSchema>& schemas, bool select_only);

}  // namespace quillmoth::bench
