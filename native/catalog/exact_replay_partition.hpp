#pragma once

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// The two views that cut each semantic tree at its exact graph replays:
// quillmoth_v_exact_replay_partition_status says per tree whether the replay
// intervals of its device are supported, bounded by root-body anchors,
// ordered and disjoint; quillmoth_v_exact_replay_partition gives every
// supported tree's segments X1, R1, U1, ..., Rn, X2 with the root-body
// anchors and costs that fall in each. Runs on the catalog's connection,
// inside its transaction; failures throw SqliteError
// "failed to create exact replay partition status view: ..." or
// "failed to create exact replay partition view: ...".
void create_exact_replay_partition_views(const SqliteConnection& db);

}  // namespace quillmoth
