#pragma once

#include <sqlite3.h>

namespace quillmoth {

// The views over the graph replay, exact graph and symbol normalisation
// tables, each made on the caller's connection inside the caller's
// transaction. A failure throws SqliteError.
void create_graph_replay_views(sqlite3* db);
void create_graph_body_member_view(sqlite3* db);
void create_replay_cost_member_view(sqlite3* db);
void create_symbol_normalization_views(sqlite3* db);

}  // namespace quillmoth
