#pragma once

#include "model/sqlite_connection.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// Writes the imported scheduler steps and executions of the timeline
// database, when it carries them.
void write_runtime_context_tracks(const SqliteConnection& db, RawTraceWriter& writer);

}  // namespace quillmoth
