#pragma once

#include <sqlite3.h>

namespace quillmoth {

// The structure bubbles: device idle time that the tree places in front of
// one occurrence of a node, tied to the anchors before and after the gap and
// to the host interval between them. Builds the table of bubbles
// (quillmoth_structure_bubble_occurrence) and its summary per structural
// position (quillmoth_structure_bubble_position) from the current tables,
// with their indexes, and the six views over them: the two tables as they
// are, the host runtime calls inside each bubble's host interval, their
// public API families per bubble and per position, and every position with
// its families.
//
// Reads quillmoth_v_runtime_call_family, so it runs after
// create_runtime_device_views. The tables and views must not exist yet
// (the structural views phase drops them first); runs on the caller's
// connection, inside the caller's transaction. A failure, such as one right
// anchor ending two bubbles, throws SqliteError
// "failed to materialize compatibility sidecar: " and SQLite's message.
void create_structure_bubble_tables(sqlite3* db);

}  // namespace quillmoth
