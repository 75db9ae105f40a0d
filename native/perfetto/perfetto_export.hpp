#pragma once

#include <string>

#include "perfetto/export_records.hpp"

namespace quillmoth {

// Writes the Perfetto trace-event document of a queryable database timeline
// (gzip-compressed when the output ends in ".gz"): the execution trees as
// lanes of structural and repeat-body slices, every atom's occurrences as
// timeline events (given --distributed-rank inputs, every rank's atom
// occurrences on one display clock in their place), and a closing metadata
// object with the time origin and the counts. The document is written whole
// or not at all. Throws std::invalid_argument "input is not a QuillMoth
// queryable database timeline with tree occurrence views" (no output made),
// "Perfetto output must differ from its inputs" (the timeline, a rank
// database or the clock-model receipt), the defects of the rank inputs and
// the receipt, and the failures of the readers and the sink.
PerfettoExportSummary export_perfetto_timeline(const std::string& timeline_db_path, const std::string& output_path,
                                               const PerfettoExportOptions& options);

}  // namespace quillmoth
