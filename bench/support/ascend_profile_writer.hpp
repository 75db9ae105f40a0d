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
//
// With `context_steps` above 0 the first that many training steps also get
// a PYTORCH_API marker "quillmoth.execution.e<i>" (a STRING_IDS name) on the
// CANN_API thread over the step's launches, and the scheduler context file
// context_file_path(path) lists those steps with one request and one emitted
// execution each, closed by a summary.
void write_ascend_profile(const std::string& path, std::uint64_t task_count, std::uint64_t context_steps = 0);

// "<path>.context.jsonl".
std::string context_file_path(const std::string& path);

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
