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

// What one export wrote: the counters of its track families and the
// alignment of its rank timelines. The track writers only add to their own
// counters.
struct PerfettoExportSummary {
  std::uint64_t repeat_body_slices = 0;
  std::uint64_t structural_interval_slices = 0;
  std::uint64_t timeline_event_slices = 0;
  std::uint64_t raw_slices = 0;
  std::uint64_t replay_structure_slices = 0;
  std::uint64_t replay_member_slices = 0;
  std::uint64_t distributed_timeline_slices = 0;
  std::uint64_t distributed_rank_tracks = 0;
  std::uint64_t raw_counter_samples = 0;
  std::uint64_t motif_classes = 0;
  std::string distributed_alignment = "none";
  std::string distributed_clock_model_sha256;
};

}  // namespace quillmoth
