/*
 * Chooses the loader kind for one input and dispatches it to the CUDA Nsight, Hygon or Ascend
 * loader. When a caller supplies a probe, its one connection serves both the kind checks and the
 * loader's database.
 */
#include "cli/input_loading.hpp"

#include "ascend/ascend_loader.hpp"
#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

std::string resolve_source_kind(const std::string& requested_kind, const std::string& input) {
  ProfileInputProbe probe(input);
  return resolve_source_kind(requested_kind, input, probe);
}

std::string resolve_source_kind(const std::string& requested_kind, const std::string& input,
                                ProfileInputProbe& probe) {
  // An explicit CUDA or Hygon request is trusted, and the probe is never asked.
  if (requested_kind == "cuda_nsys_sqlite" || requested_kind == "hygon_sqlite") return requested_kind;
  if (requested_kind == "auto") {
    // A file that both probes would accept resolves to CUDA, because that probe is asked first.
    if (probe.is_cuda_nsys_profile()) return "cuda_nsys_sqlite";
    if (probe.is_hygon_profile()) return "hygon_sqlite";
  }
  // Every other request falls through here, including both Ascend kinds. For example,
  // "ascend_sqlite_split" given a plain file becomes "ascend_sqlite_hot_path".
  return is_directory_quietly(input) ? "ascend_sqlite_split" : "ascend_sqlite_hot_path";
}

NativeIr load_profile_of_kind(const std::string& resolved_kind, const std::string& input, std::uint64_t threads,
                              bool timings, DiagnosticsSink& diagnostics, ProfileInputProbe* probe) {
  // Without a probe, each loader receives a null database.
  const sqlite_profile_detail::ReadOnlyDatabase* database = probe ? probe->database_for_loader() : nullptr;
  if (resolved_kind == "cuda_nsys_sqlite") {
    return load_cuda_nsys_profile(CudaNsysLoadOptions{input, resolved_kind, threads, timings, &diagnostics, database});
  }
  if (resolved_kind == "hygon_sqlite") {
    return load_hygon_profile(HygonLoadOptions{input, resolved_kind, threads, timings, &diagnostics, database});
  }
  // Any kind not matched above, split or hot-path, goes to the Ascend loader.
  return load_ascend_profile(AscendLoadOptions{input, resolved_kind, threads, timings, &diagnostics, database});
}

}  // namespace quillmoth
