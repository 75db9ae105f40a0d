#pragma once

// The raw SQLite floor of writing a database: every table of a written file
// re-inserted into a fresh one, and the reading of those rows alone, so a
// benchmark can take the reads off.

#include <string>

namespace quillmoth::bench {

// Re-inserts every table of `source` into the fresh file `target`: per
// table, its CREATE, one prepared INSERT bound from the rows read back, its
// indexes, in one transaction. Throws std::runtime_error on any SQLite
// failure.
void copy_tables(const std::string& source, const std::string& target);

// The milliseconds of reading every value of every row of every table of
// `source`, as copy_tables reads them.
double scan_tables(const std::string& source);

}  // namespace quillmoth::bench
