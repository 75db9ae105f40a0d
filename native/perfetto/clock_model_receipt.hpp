#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "perfetto/clock_model.hpp"

namespace quillmoth {

// The end-affine clock models of a --distributed-clock-model receipt, one per
// non-reference rank of the export.
struct ClockModelReceipt {
  std::string receipt_path;
  std::string receipt_sha256;    // of the bytes read, 64 lower-case hex digits
  std::string status;            // shared by every end model; empty without one
  std::string marker_contract;   // shared by every end model; empty without one
  std::map<std::int32_t, ClockModel> models;  // by rank, ascending
};

// Reads a JSON Lines receipt (1 byte to 16 MiB), one flat object per line:
//   {"format":"quillmoth.distributed-clock-model/v1","rank":1,"reference_rank":0,
//    "metric":"end","status":"candidate_only","source_clock_domain":"rank1",
//    "target_clock_domain":"rank0","marker_contract":"hcom_allReduce end",
//    "scale":1,"reference_source_ns":5000,"reference_target_ns":9000}
// Lines whose metric is not "end" are checked up to reference_rank and then
// ignored; empty lines are skipped but counted. `input_ranks` are the ranks of
// the export, `reference_rank` among them. Defects throw std::invalid_argument,
// those of a line prefixed with "PATH:LINE"; a failed read throws
// std::runtime_error.
ClockModelReceipt read_distributed_clock_model_receipt(const std::string& path,
                                                       std::span<const std::int32_t> input_ranks,
                                                       std::int32_t reference_rank);

}  // namespace quillmoth
