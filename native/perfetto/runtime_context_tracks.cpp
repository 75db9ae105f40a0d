#include "perfetto/runtime_context_tracks.hpp"

namespace quillmoth {

void write_runtime_context_tracks(const SqliteConnection&, RawTraceWriter&) {}

}  // namespace quillmoth
