#pragma once

#include "ascend/ascend_loader.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// Loads a split Ascend profile directory: every AscendTask table of its
// device_<n>/sqlite/ databases (at least one, each with its required
// columns), the name tables TaskInfo, HCCLTaskSingleDevice and HostTask,
// the HCCLOP or HCCLOpSingleDevice operator tables and the host's ApiData,
// then rebuilds the ACLGraph launches from the MODEL_EXECUTE tasks, the
// ApiData capture and execute calls and the first CaptureStreamInfo table.
// Warns "using Ascend split SQLite fallback: " and the directory on every
// load, with the optional tables it lacks; under `timings` one
// "split_inventory" line per table; both to options.diagnostics. Single-threaded
// whatever `threads` says.
NativeIr load_ascend_split_profile(const AscendLoadOptions& options);

}  // namespace quillmoth
