#pragma once

#include <sqlite3.h>

namespace quillmoth {

// The views over the graph replay, exact graph and symbol normalisation
// tables, each made on the caller's connection inside the caller's
// transaction. A failure throws SqliteError "failed to materialize
// compatibility sidecar: " and SQLite's message. A view names its tables only
// when it is queried, so each may be made before the tables it reads exist.

// quillmoth_v_cuda_graph_replay (each replay with its event and the event's
// anchors) and quillmoth_v_cuda_graph_envelope (each envelope with its graph
// and child events), made only where missing: an existing view of either
// name is kept whatever it reads.
void create_graph_replay_views(sqlite3* db);

// quillmoth_v_node_graph_body_member: every body member of a launch on each
// visual node occurrence that covers the launch's anchor, with the anchor's
// zero-based place in that occurrence. Made only where missing.
void create_graph_body_member_view(sqlite3* db);

// quillmoth_v_node_replay_cost_member over the view above: the replay cost
// members of the 'self' node occurrences. Made only where missing.
void create_replay_cost_member_view(sqlite3* db);

// quillmoth_v_anchor_symbol_lineage (each normalisation with its rule and
// anchor), quillmoth_v_symbol_normalization_placement (each on every visual
// node occurrence of its anchor) and quillmoth_v_symbol_variant_cost (the
// cost of each symbol variant per 'self' node position), dropped and made
// anew on every call.
void create_symbol_normalization_views(sqlite3* db);

}  // namespace quillmoth
