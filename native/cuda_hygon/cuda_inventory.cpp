#include <algorithm>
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

namespace {

using cuda_nsys_detail::list_contains;

// Throws when SQLite cannot read the table.
bool kernel_table_has_a_row(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  const sqlite_profile_detail::ProfileStatement statement(
      db, "SELECT 1 FROM " + quote_sql_identifier(cuda_nsys_detail::kCudaKernelTable) + " LIMIT 1");
  return sqlite_profile_detail::step_row(statement, "failed to probe CUDA/Nsight kernel table: ");
}

// Whether the tables are those of an Nsight Systems export: its export
// metadata table (META_DATA_EXPORT, EXPORT_META_DATA in older releases), or
// its StringIds beside a TARGET_INFO_ or CUPTI_ACTIVITY_KIND_ table.
bool lists_nsight_export_tables(const std::vector<std::string>& tables) {
  if (list_contains(tables, "META_DATA_EXPORT") || list_contains(tables, "EXPORT_META_DATA")) return true;
  if (!list_contains(tables, cuda_nsys_detail::kCudaStringIdsTable)) return false;
  return std::any_of(tables.begin(), tables.end(), [](const std::string& table) {
    return table.starts_with("TARGET_INFO_") || table.starts_with("CUPTI_ACTIVITY_KIND_");
  });
}

}  // namespace

// Discovery probes every candidate file, so the probe asks for one kernel row
// instead of counting a kernel table that can hold millions; the answer is
// the same as the inventory's count being above zero.
bool probe_cuda_nsys_profile(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  try {
    return list_contains(cuda_nsys_detail::list_cuda_tables(db), cuda_nsys_detail::kCudaKernelTable) &&
           kernel_table_has_a_row(db);
  } catch (const std::exception&) {
    return false;
  }
}

std::string cuda_nsys_refusal_reason(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  using namespace cuda_nsys_detail;
  try {
    const std::vector<std::string> tables = list_cuda_tables(db);
    if (!lists_nsight_export_tables(tables)) return std::string();
    if (!list_contains(tables, kCudaKernelTable)) {
      return std::string(kCudaKernelTable) + " is missing: the export holds no GPU kernels";
    }
    if (!kernel_table_has_a_row(db)) return std::string(kCudaKernelTable) + " has no rows: the export holds no GPU kernels";
    return std::string();
  } catch (const std::exception&) {
    return std::string();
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
