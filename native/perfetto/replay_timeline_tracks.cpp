#include "perfetto/replay_timeline_tracks.hpp"

namespace quillmoth {

void write_replay_timeline_tracks(const SqliteConnection&, RawTraceWriter&, PerfettoExportSummary&) {}

}  // namespace quillmoth
