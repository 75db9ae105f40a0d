#pragma once

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// The surface families written after the base catalog rows, each a fixed
// body of rows for the four catalog tables, on the catalog's open connection
// and inside its transaction.

// Hierarchical Position occurrences; also records structural_coordinate_model.
void write_hpo_analysis_surfaces(const SqliteConnection& db);
// Exact graph replays.
void write_replay_analysis_surfaces(const SqliteConnection& db);
// Positions recovered inside replay bodies.
void write_replay_body_analysis_surfaces(const SqliteConnection& db);

}  // namespace quillmoth
