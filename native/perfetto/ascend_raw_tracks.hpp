#pragma once

#include <cstddef>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/raw_table_catalog.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// The Ascend tables of one source, `ordinal` its rank among the catalog's
// source ids: PYTORCH_API, CANN_API and COMMUNICATION_OP as pids 300-302 +
// 10 x ordinal (one thread per nesting lane of each thread value), TASK as
// 303 (one thread per lane of each device stream), AICORE_FREQ as counters
// of 304. `tables` are the source's catalog rows. Adds to `raw_slices` and
// `raw_counter_samples`.
void write_ascend_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer,
                                      PerfettoExportSummary& summary, const std::vector<const RawTableSource*>& tables,
                                      std::size_t ordinal);

}  // namespace quillmoth
