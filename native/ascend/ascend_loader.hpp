#pragma once

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth {

// Options of both Ascend loaders, filled by the per-input run.
struct AscendLoadOptions {
  std::string db_path;
  std::string source_kind;  // becomes the source_kind of every SourceRefRow
  std::uint64_t threads = 1;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();  // warnings, and timing lines under `timings`
  // The input already open (the connection its kind probes used), read in
  // place of opening db_path again; null opens db_path.
  const sqlite_profile_detail::ReadOnlyDatabase* database = nullptr;
};

// Loads a monolithic Ascend profiler database, or a split profile directory.
NativeIr load_ascend_profile(const AscendLoadOptions& options);

}  // namespace quillmoth
