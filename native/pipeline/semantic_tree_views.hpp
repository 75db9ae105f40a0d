#pragma once

#include <sqlite3.h>

namespace quillmoth {

// quillmoth_v_semantic_tree_node (each semantic node beside its parent's
// local id and label, with its communication and idle shares of total time)
// and quillmoth_v_semantic_tree_readable (one outline line per node), made
// with "CREATE VIEW IF NOT EXISTS" on the caller's connection inside the
// caller's transaction, so an existing view is kept as it is. A failure
// throws SqliteError "failed to materialize compatibility sidecar: " and
// SQLite's message.
void create_semantic_tree_views(sqlite3* db);

}  // namespace quillmoth
