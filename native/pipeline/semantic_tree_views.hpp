#pragma once

#include <sqlite3.h>

namespace quillmoth {

// The views over the semantic tree and Position tables, made on the caller's
// connection inside the caller's transaction. A failure throws SqliteError.
void create_semantic_tree_views(sqlite3* db);

}  // namespace quillmoth
