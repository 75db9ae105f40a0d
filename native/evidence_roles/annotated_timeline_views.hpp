#pragma once

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Creates, on the connection and inside its caller's transaction, the views
// that lay the exact graph replays over the flat anchor timeline: the replay
// region status of every device timeline, every anchor with its region and
// Position, the timeline with each expanded Position replaced by its body
// members, and each Position's cost members with their evidence roles. A
// group whose tables are not all in the database is dropped instead, so no
// stale definition survives. Failures: SqliteError naming the failed step
// ("failed to materialize replay-annotated timeline views: ...").
void materialize_annotated_timeline_views(const SqliteConnection& db);

}  // namespace quillmoth
