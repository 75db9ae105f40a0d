#pragma once

#include <string>

#include "perfetto/distributed_alignment.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

// Writes every rank's flat timeline events on the plan's display clock, in
// process 120: one lane thread per set of overlapping events of a rank
// ("timeline events · rank 1 · lane 0"), each slice carrying its source
// times, node coordinates, costs and the clock-model evidence behind its
// placement. Writes nothing when the plan has no rank timelines. Counts one
// rank track per rank and one slice per event.
void write_distributed_rank_tracks(const DistributedAlignmentPlan& plan, RawTraceWriter& writer,
                                   PerfettoExportSummary& summary);

// A long double as a stream writes it with precision 21 in the general
// notation: "1", "1700000000000001000", "1.5e-07".
std::string format_long_double(long double value);

}  // namespace quillmoth
