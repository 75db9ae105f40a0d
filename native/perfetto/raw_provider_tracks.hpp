#pragma once

#include "model/sqlite_connection.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/raw_table_catalog.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// Writes the profiler's own rows as recorded, each slice pointing back at
// its source row: the Hygon tables first, then per source the Ascend API
// calls, communication operations, device tasks and AI Core frequency.
// Adds to `raw_slices` and `raw_counter_samples`.
void write_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary);

}  // namespace quillmoth
