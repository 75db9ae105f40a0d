#include "cli/input_loading.hpp"

#include "ascend/ascend_loader.hpp"
#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

std::string resolve_source_kind(const std::string& requested_kind, const std::string& input) {
  if (requested_kind == "cuda_nsys_sqlite" || requested_kind == "hygon_sqlite") return requested_kind;
  if (requested_kind == "auto") {
    if (probe_cuda_nsys_profile(input)) return "cuda_nsys_sqlite";
    if (probe_hygon_profile(input)) return "hygon_sqlite";
  }
  return is_directory_quietly(input) ? "ascend_sqlite_split" : "ascend_sqlite_hot_path";
}

NativeIr load_profile_of_kind(const std::string& resolved_kind, const std::string& input, std::uint64_t threads,
                              bool timings, DiagnosticsSink& diagnostics) {
  if (resolved_kind == "cuda_nsys_sqlite") {
    return load_cuda_nsys_profile(CudaNsysLoadOptions{input, resolved_kind, threads, timings, &diagnostics});
  }
  if (resolved_kind == "hygon_sqlite") {
    return load_hygon_profile(HygonLoadOptions{input, resolved_kind, threads, timings, &diagnostics});
  }
  return load_ascend_profile(AscendLoadOptions{input, resolved_kind, threads, timings, &diagnostics});
}

}  // namespace quillmoth
