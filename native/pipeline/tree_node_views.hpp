#pragma once

#include <sqlite3.h>

namespace quillmoth {

// The views that present every device's native report tree as a queryable
// tree. Each runs "CREATE VIEW IF NOT EXISTS" on the caller's connection,
// inside the caller's transaction, so an existing view is kept as it is.
// A failure throws SqliteError "failed to materialize compatibility sidecar: "
// and SQLite's message.

// quillmoth_tree_node_anchor: each node-anchor row whose node exists.
void create_tree_node_anchor_view(sqlite3* db);

// quillmoth_tree_node_occurrence: each occurrence of a node with its anchor
// span, time span and summed costs, over the anchors that exist.
void create_tree_node_occurrence_view(sqlite3* db);

// quillmoth_v_node_anchor_cost, quillmoth_v_node_aux_cost, quillmoth_v_node_cost
// and quillmoth_v_node_children: the event and auxiliary durations of each
// node's anchors beside the node.
void create_node_cost_views(sqlite3* db);

// quillmoth_v_tree_node: the tree walked from its roots, with display order,
// loop depth, averages and shares. The walk stops once a path is longer than
// the number of nodes, so edges that form a cycle still end.
void create_tree_node_view(sqlite3* db);

// Drops the occurrence and membership views, in that order, so that the two
// creators above make them anew.
void drop_tree_node_anchor_views(sqlite3* db);

}  // namespace quillmoth
