#pragma once

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// Options of both Ascend loaders, filled by the per-input run.
struct AscendLoadOptions {
  std::string db_path;
  std::string source_kind;  // becomes the source_kind of every SourceRefRow
  std::uint64_t threads = 1;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();  // warnings, and timing lines under `timings`
};

// Loads a monolithic Ascend profiler database, or a split profile directory.
NativeIr load_ascend_profile(const AscendLoadOptions& options);

}  // namespace quillmoth
