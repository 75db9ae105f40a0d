#pragma once

#include "ascend/ascend_loader.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// Loads a split Ascend profile directory of per-device and host databases.
NativeIr load_ascend_split_profile(const AscendLoadOptions& options);

}  // namespace quillmoth
