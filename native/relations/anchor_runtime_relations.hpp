#pragma once

#include <cstdint>

#include "model/native_ir.hpp"
#include "relations/runtime_device_rows.hpp"

namespace quillmoth {

// The last two steps of build_runtime_device_rows, run once the relations
// are complete: the relations reached from every anchor through its event
// and graph launch, then the host gap between the supported launch calls of
// neighbouring anchors of each device.
void build_anchor_runtime_relations(const NativeIr& profile, RuntimeDeviceRows& rows);
void build_anchor_host_intervals(const NativeIr& profile, std::int32_t db_idx, RuntimeDeviceRows& rows);

}  // namespace quillmoth
