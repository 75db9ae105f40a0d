#pragma once

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

struct CudaNsysLoadOptions {
  std::string db_path;
  std::string source_kind;
  std::uint64_t threads = 1;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();
};

// True for a readable Nsight Systems export whose kernel table holds a row; never throws.
bool probe_cuda_nsys_profile(const std::string& path);

// Loads an Nsight Systems export. Under options.timings the step times and
// the export's activity tables go to options.diagnostics.
NativeIr load_cuda_nsys_profile(const CudaNsysLoadOptions& options);

}  // namespace quillmoth
