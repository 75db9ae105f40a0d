#pragma once

#include <cstdint>
#include <string>

#include "model/native_ir.hpp"

namespace quillmoth {

struct CudaNsysLoadOptions {
  std::string db_path;
  std::string source_kind;
  std::uint64_t threads = 1;
  bool timings = false;
};

// True for a readable Nsight Systems export whose kernel table holds a row; never throws.
bool probe_cuda_nsys_profile(const std::string& path);

NativeIr load_cuda_nsys_profile(const CudaNsysLoadOptions& options);

}  // namespace quillmoth
