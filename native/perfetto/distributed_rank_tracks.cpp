#include "perfetto/distributed_rank_tracks.hpp"

namespace quillmoth {

void write_distributed_rank_tracks(const DistributedAlignmentPlan&, RawTraceWriter&, PerfettoExportSummary&) {}

}  // namespace quillmoth
