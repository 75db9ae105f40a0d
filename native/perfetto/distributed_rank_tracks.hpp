#pragma once

#include "perfetto/distributed_alignment.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// Writes every rank's flat timeline events on the plan's clock; writes
// nothing when the plan has no rank timelines.
void write_distributed_rank_tracks(const DistributedAlignmentPlan& plan, RawTraceWriter& writer,
                                   PerfettoExportSummary& summary);

}  // namespace quillmoth
