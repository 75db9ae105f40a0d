#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoth {

// One --distributed-rank RANK=TIMELINE.db value.
struct DistributedRankInput {
  std::int32_t rank = 0;  // 0 to 2147483647
  std::string timeline_db_path;
};

// What the Perfetto export of an augmented database is asked for; the export
// mode and the per-input run hand the same record on.
struct PerfettoExportOptions {
  bool include_raw_provider_tracks = true;
  std::vector<DistributedRankInput> distributed_ranks;  // in command-line order
  std::int32_t distributed_reference_rank = 0;
  std::string distributed_clock_model_path;
};

}  // namespace quillmoth
