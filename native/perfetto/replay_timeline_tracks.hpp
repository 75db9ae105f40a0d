#pragma once

#include <vector>

#include "model/sqlite_connection.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// Writes the replay-body patterns over each exact graph launch as lanes of
// the execution-tree process; adds to `replay_structure_slices` and
// `replay_member_slices`.
void write_replay_timeline_tracks(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary);

// The structure, repeat-iteration and member queries the tracks step, in
// that order: the floor a benchmark measures them against.
std::vector<const char*> replay_timeline_queries();

}  // namespace quillmoth
