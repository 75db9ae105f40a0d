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

// True for a readable hipprof database with a non-empty HIPOPS_/HIPCOPY_/HIP_
// table, or a non-empty OPS/COPY/HIP table beside a STR_TABLE; never throws.
bool probe_hygon_profile(const std::string& path);

// Loads the kernel and copy tables of a hipprof database. A database with
// neither is refused with std::invalid_argument "Hygon SQLite DB has no
// kernel or copy table: " and the path.
NativeIr load_hygon_profile(const HygonLoadOptions& options);

}  // namespace quillmoth
