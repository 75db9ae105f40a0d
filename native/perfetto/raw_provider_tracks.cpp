#include "perfetto/raw_provider_tracks.hpp"

namespace quillmoth {

std::int64_t raw_provider_time_origin(const SqliteConnection&, std::int64_t origin_ns) { return origin_ns; }

void write_raw_provider_tracks(const SqliteConnection&, RawTraceWriter&, PerfettoExportSummary&) {}

}  // namespace quillmoth
