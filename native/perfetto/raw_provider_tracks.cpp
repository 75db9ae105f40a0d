#include "perfetto/raw_provider_tracks.hpp"

namespace quillmoth {

void write_raw_provider_tracks(const SqliteConnection&, RawTraceWriter&, PerfettoExportSummary&) {}

}  // namespace quillmoth
