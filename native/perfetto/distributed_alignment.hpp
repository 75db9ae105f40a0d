#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "perfetto/export_records.hpp"

namespace quillmoth {

// How rank timelines are aligned to this one; without rank inputs none are.
struct DistributedAlignmentPlan {
  bool has_rank_timelines = false;
  std::int32_t reference_rank = 0;
  std::string alignment = "none";
  std::string evidence_status = "none";
  std::string boundary;
  std::string clock_model_path;
  std::string clock_model_sha256;
  std::int64_t min_mapped_start_ns = std::numeric_limits<std::int64_t>::max();
};

// Reads and checks the rank inputs and the clock-model receipt; without rank
// inputs the plan is empty.
DistributedAlignmentPlan build_distributed_alignment(const PerfettoExportOptions& options);

}  // namespace quillmoth
