#pragma once

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Adds the context's 11 surfaces, 3 projection recipes, 5 parameters and 9
// coordinates to the analysis catalog on `db`, with no transaction of its
// own; a refused row throws SqliteError "scheduler context import failed: "
// + SQLite's message, the rows before it staying.
void write_context_analysis_surfaces(const SqliteConnection& db);

}  // namespace quillmoth
