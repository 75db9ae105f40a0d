#pragma once

#include "support/scratch_folder.hpp"

#include <cstdint>
#include <string>

namespace quillmoth::bench {

// Writes a synthetic monolithic Ascend database of exactly `task_count`
// TASK rows: training steps of a 32-layer model on two devices, compute
// operators on two streams with one CANN_API launch and one
// COMPUTE_TASK_INFO row each, and per step and device an all-reduce
// (COMMUNICATION_OP) whose HCCL tasks run on a third stream with their
// COMMUNICATION_TASK_INFO rows. Replaces any file at `path`.
void write_ascend_profile(const std::string& path, std::uint64_t task_count);

// A database written by write_ascend_profile into a temporary folder of its
// own, which goes with the object.
class GeneratedAscendDatabase {
 public:
  explicit GeneratedAscendDatabase(std::uint64_t task_count);
  GeneratedAscendDatabase(const GeneratedAscendDatabase&) = delete;
  GeneratedAscendDatabase& operator=(const GeneratedAscendDatabase&) = delete;

  const std::string& path() const { return path_; }

 private:
  ScratchFolder folder_;
  std::string path_;
};

}  // namespace quillmoth::bench
