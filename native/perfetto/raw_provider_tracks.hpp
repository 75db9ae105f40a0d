#pragma once

#include <cstdint>

#include "model/sqlite_connection.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// The minimum of `origin_ns` and the earliest start in the raw provider
// tables the timeline database embeds.
std::int64_t raw_provider_time_origin(const SqliteConnection& db, std::int64_t origin_ns);

// Writes the profiler's own rows as recorded (Ascend and Hygon raw tables),
// each slice pointing back at its source row; adds to `raw_slices` and
// `raw_counter_samples`.
void write_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary);

}  // namespace quillmoth
