#include <exception>

#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_support.hpp"

namespace quillmoth {

namespace cuda_nsys_detail {

const std::vector<std::string>& cuda_activity_table_list() {
  static const std::vector<std::string> tables = {
      "CUPTI_ACTIVITY_KIND_RUNTIME",         "CUPTI_ACTIVITY_KIND_MEMCPY",     "CUPTI_ACTIVITY_KIND_MEMSET",
      "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION", "CUPTI_ACTIVITY_KIND_CUDA_EVENT", "CUPTI_ACTIVITY_KIND_GRAPH_TRACE",
  };
  return tables;
}

std::vector<std::string> list_cuda_tables(const ReadOnlyDatabase& db) {
  return table_names(db, "failed to read CUDA/Nsight SQLite inventory: ");
}

CudaNsysInventory read_cuda_nsys_inventory(const ReadOnlyDatabase& db) {
  const std::vector<std::string> tables = list_cuda_tables(db);
  CudaNsysInventory inventory;
  inventory.has_kernel_table = list_contains(tables, kCudaKernelTable);
  inventory.has_string_ids = list_contains(tables, kCudaStringIdsTable);
  if (inventory.has_kernel_table) {
    inventory.kernel_row_count = count_cuda_table_rows(db, kCudaKernelTable);
    inventory.missing_kernel_columns = missing_cuda_kernel_columns(read_cuda_table_columns(db, kCudaKernelTable));
  }
  for (const std::string& table : cuda_activity_table_list()) {
    if (list_contains(tables, table)) inventory.activity_tables.push_back(table);
  }
  return inventory;
}

CudaNsysInventory inspect_cuda_nsys_profile(const std::string& path) {
  profile_loader_detail::require_readable_profile_path(path, "CUDA/Nsight");
  const ReadOnlyDatabase db(path);
  return read_cuda_nsys_inventory(db);
}

}  // namespace cuda_nsys_detail

// Discovery probes every candidate file, so the probe asks for one kernel row
// instead of counting a kernel table that can hold millions; the answer is
// the same as the inventory's count being above zero.
bool probe_cuda_nsys_profile(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  using namespace cuda_nsys_detail;
  try {
    if (!list_contains(list_cuda_tables(db), kCudaKernelTable)) return false;
    const ProfileStatement statement(
        db, "SELECT 1 FROM " + quote_sql_identifier(kCudaKernelTable) + " LIMIT 1");
    return sqlite_profile_detail::step_row(statement, "failed to probe CUDA/Nsight kernel table: ");
  } catch (const std::exception&) {
    return false;
  }
}

bool probe_cuda_nsys_profile(const std::string& path) {
  try {
    profile_loader_detail::require_readable_profile_path(path, "CUDA/Nsight");
    return probe_cuda_nsys_profile(sqlite_profile_detail::ReadOnlyDatabase(path));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quillmoth
