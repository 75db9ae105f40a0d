#pragma once

#include <cstdint>
#include <string>

namespace quillmoth::bench {

// Writes a synthetic split Ascend profile of exactly `task_count` AscendTask
// rows below `root`: training steps of a 32-layer model on two devices,
// device_<n>/sqlite/ascend_task.db with the device's tasks, its HCCL tasks
// and one all-reduce operator per step; host/sqlite/runtime.db with one
// ApiData launch per compute task and HostTask; host/sqlite/ge_info.db with
// the TaskInfo names of every compute task. Replaces whatever `root` held.
void write_ascend_split_profile(const std::string& root, std::uint64_t task_count);

}  // namespace quillmoth::bench
