/*
 * Loads an Nsight Systems SQLite export into a NativeIr in a fixed order: open or borrow the
 * database, read its table inventory, refuse exports without the kernel table or its required
 * columns, then load string ids, kernels, auxiliary activity and graph data into one profile. Each
 * step is timed separately. The inventory decides whether StringIds is read and sizes the event
 * and task reservations. The string table it yields goes to the kernel, auxiliary and graph-replay
 * loaders.
 */
#include "cuda_hygon/cuda_nsys_loader.hpp"

#include <optional>
#include <stdexcept>

#include "cuda_hygon/cuda_graph_access.hpp"
#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/timing.hpp"

namespace quillmoth {

NativeIr load_cuda_nsys_profile(const CudaNsysLoadOptions& options) {
  using namespace cuda_nsys_detail;
  profile_loader_detail::require_readable_profile_path(options.db_path, "CUDA/Nsight");
  StepTimings timings;
  Stopwatch step;
  std::optional<ReadOnlyDatabase> opened;
  // opened owns a connection only when the caller supplied none, and db then refers to it or to
  // options.database, so a borrowed connection is left to its owner.
  if (options.database == nullptr) opened.emplace(options.db_path);
  const ReadOnlyDatabase& db = opened ? *opened : *options.database;
  timings.record(TimingKey::load_cuda_sqlite_open_ms, step);

  step = Stopwatch();
  const CudaNsysInventory inventory = read_cuda_nsys_inventory(db);
  timings.record(TimingKey::load_cuda_inventory_ms, step);
  if (!inventory.has_kernel_table) {
    throw std::runtime_error("unsupported CUDA/Nsight SQLite export: required table " +
                             std::string(kCudaKernelTable) + " is missing");
  }
  if (!inventory.missing_kernel_columns.empty()) {
    throw std::runtime_error("unsupported CUDA/Nsight kernel schema: missing required column(s): " +
                             join_texts(inventory.missing_kernel_columns, ", "));
  }

  NativeIr profile;
  // The kernel table gets one source reference with row id 0, which is handed to load_cuda_kernels
  // as the source of the kernel rows.
  const SourceRefId kernel_source = profile.source_refs.append({
      .source_kind = options.source_kind,
      .source_path = options.db_path,
      .source_table = std::string(kCudaKernelTable),
      .source_row_id = 0,
  });
  step = Stopwatch();
  CudaStringTable strings;
  if (inventory.has_string_ids) strings = load_cuda_string_ids(db);
  timings.record(TimingKey::load_cuda_strings_ms, step);

  step = Stopwatch();
  // Both reservations are sized from the inventory's kernel row count before any kernel is
  // appended.
  profile.trace_events.reserve(static_cast<std::size_t>(inventory.kernel_row_count));
  profile.tasks.reserve(static_cast<std::size_t>(inventory.kernel_row_count));
  load_cuda_kernels(db, profile, kernel_source, strings);
  timings.record(TimingKey::load_cuda_kernels_ms, step);

  step = Stopwatch();
  load_cuda_auxiliary_activity(db, profile, options, inventory, strings);
  timings.record(TimingKey::load_cuda_auxiliary_ms, step);

  // Exact CUDA graph replays first, so their templates are numbered before
  // those of the graph trace.
  step = Stopwatch();
  load_cuda_graph_replay_units(db, profile, options, strings);
  load_cuda_graph_trace(db, profile, options, inventory);
  timings.record(TimingKey::load_cuda_graph_trace_ms, step);

  // Nothing is written to diagnostics unless options.timings is set; the activity table names
  // follow the step times.
  if (options.timings) {
    timings.write_to(*options.diagnostics);
    for (const std::string& table : inventory.activity_tables) {
      options.diagnostics->inventory("cuda_nsys_activity_table=" + table);
    }
  }
  return profile;
}

}  // namespace quillmoth
