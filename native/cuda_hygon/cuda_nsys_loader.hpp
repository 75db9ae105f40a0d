#pragma once

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth {

struct CudaNsysLoadOptions {
  std::string db_path;
  std::string source_kind;
  std::uint64_t threads = 1;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();
  // The input already open (the connection its kind probes used), read in
  // place of opening db_path again; null opens db_path.
  const sqlite_profile_detail::ReadOnlyDatabase* database = nullptr;
};

// True for a readable Nsight Systems export whose kernel table holds a row; never throws.
bool probe_cuda_nsys_profile(const std::string& path);
// The same, asked of an input its caller has open.
bool probe_cuda_nsys_profile(const sqlite_profile_detail::ReadOnlyDatabase& db);

// Why an Nsight Systems export, told by its own tables (its export metadata,
// or StringIds beside its TARGET_INFO_ or CUPTI_ACTIVITY_KIND_ tables), is no
// profile: "CUPTI_ACTIVITY_KIND_KERNEL is missing: the export holds no GPU
// kernels", or "... has no rows: ..."; empty for an export with a kernel and
// for a file that is no Nsight export. Never throws.
std::string cuda_nsys_refusal_reason(const sqlite_profile_detail::ReadOnlyDatabase& db);

// Loads an Nsight Systems export. Under options.timings the step times and
// the export's activity tables go to options.diagnostics.
NativeIr load_cuda_nsys_profile(const CudaNsysLoadOptions& options);

}  // namespace quillmoth
