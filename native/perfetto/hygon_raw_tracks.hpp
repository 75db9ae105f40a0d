#pragma once

#include <vector>

#include "model/sqlite_connection.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/raw_table_catalog.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// One process per Hygon table of the catalog (pids from 10000 in catalog
// order), one thread per lane of each (pid, device or process, queue or
// thread), so overlapping records of one key never share a thread. Rows
// ending before they begin are left out. Adds to `raw_slices`.
void write_hygon_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer,
                                     PerfettoExportSummary& summary, const std::vector<RawTableSource>& sources);

}  // namespace quillmoth
