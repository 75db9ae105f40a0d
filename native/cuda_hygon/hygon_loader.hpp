#pragma once

#include <cstdint>
#include <string>

#include "model/native_ir.hpp"

namespace quillmoth {

struct HygonLoadOptions {
  std::string db_path;
  std::string source_kind;
  std::uint64_t threads = 1;
  bool timings = false;
};

// True for a readable hipprof database with a non-empty HIPOPS_/HIPCOPY_/HIP_ table; never throws.
bool probe_hygon_profile(const std::string& path);

NativeIr load_hygon_profile(const HygonLoadOptions& options);

}  // namespace quillmoth
