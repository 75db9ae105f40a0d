#pragma once

#include <cstdint>

#include "model/native_ir.hpp"

namespace quillmoth::bench {

// Generates in memory an Ascend-like profile of about `target_tasks` device
// tasks on two devices: a model of 96 layers run step after step. Each layer
// runs 24 operators (some with hash-decorated kernel names and no operator
// type, some recorded as a KERNEL_AICORE envelope and its detail) and one
// graph-mode all-reduce: an HcomAllReduce task containing its HCCL
// operation ("hcom_allReduce__<call>_<layer>_1") and two sub-tasks that carry
// the operation's name. Every 50th step of device 0 is a graph replay. The
// names number a few thousand whatever the size.
NativeIr generate_rules_bench_profile(std::uint64_t target_tasks);

}  // namespace quillmoth::bench
