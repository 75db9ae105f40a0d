#pragma once

// The Nsight Systems loader from the inside: the inventory of an export, the
// column and SQL helpers every step shares, and the loading steps the driver
// runs in order (string table, kernels, auxiliary activity).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/ascii_case.hpp"
#include "model/join_texts.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth::cuda_nsys_detail {

using sqlite_profile_detail::ProfileStatement;
using sqlite_profile_detail::ReadOnlyDatabase;

inline constexpr std::string_view kCudaKernelTable = "CUPTI_ACTIVITY_KIND_KERNEL";
inline constexpr std::string_view kCudaStringIdsTable = "StringIds";

// What an export holds, before anything is loaded.
struct CudaNsysInventory {
  bool has_kernel_table = false;
  bool has_string_ids = false;
  std::int64_t kernel_row_count = 0;
  std::vector<std::string> missing_kernel_columns;  // of start, end, deviceId, streamId, in that order
  std::vector<std::string> activity_tables;         // present optional tables, in cuda_activity_table_list order
};

// Lower-cased column name to the name as the table declares it.
using CudaColumnMap = std::unordered_map<std::string, std::string>;

// StringIds id to text.
using CudaStringTable = std::unordered_map<std::int64_t, std::string>;

using CudaStreamMap = profile_loader_detail::DeviceStreamMap;
using profile_loader_detail::register_device_stream;

// The optional activity tables, in the order the inventory lists them.
const std::vector<std::string>& cuda_activity_table_list();

CudaNsysInventory inspect_cuda_nsys_profile(const std::string& path);
CudaNsysInventory read_cuda_nsys_inventory(const ReadOnlyDatabase& db);

std::vector<std::string> list_cuda_tables(const ReadOnlyDatabase& db);
std::int64_t count_cuda_table_rows(const ReadOnlyDatabase& db, std::string_view table);
CudaColumnMap read_cuda_table_columns(const ReadOnlyDatabase& db, std::string_view table);
std::string resolve_cuda_column(const CudaColumnMap& columns, std::string_view name);
std::vector<std::string> missing_cuda_kernel_columns(const CudaColumnMap& columns);
std::string first_present_column(const CudaColumnMap& columns, const std::vector<std::string_view>& candidates);

// The quoted column, or NULL when the table lacks it, so result positions hold.
std::string column_sql_or_null(std::string_view resolved_column);

// A name stored as text or as a StringIds id. The view lasts until the
// statement steps again or the string table changes.
std::string_view read_cuda_name_column(const ProfileStatement& statement, int column,
                                       const CudaStringTable& strings);

// The value as a device or stream number; anything outside 0..2^32-1
// (including the -1 of a NULL) throws std::runtime_error naming the
// 1-based row of the query.
std::uint32_t require_cuda_u32(std::int64_t value, std::string_view what, std::uint64_t row_number);

// A device or stream number of an activity row: NULL and negative values read
// as 0; values that do not fit 32 bits are refused as require_cuda_u32 does,
// rather than folded onto another device.
std::uint32_t read_cuda_device_number(const ProfileStatement& statement, int column, std::string_view what,
                                      std::uint64_t row_number);


// The process a global thread or process id names: Nsight packs them as
// (vm << 48) | (pid << 24) | tid, so both shifted right by 24 bits give
// (vm << 24) | pid. CUPTI numbers correlation ids per process. -1 when the id
// is absent.
inline std::int64_t cuda_process_key(std::int64_t global_id) { return global_id < 0 ? -1 : global_id >> 24; }

// The name of a memory copy or set: rows of these tables have no name column,
// so they are named by what they move, the same for every repeat of one copy.
std::string cuda_memcpy_name(std::int64_t copy_kind, std::int64_t bytes);

bool contains_any_substring(std::string_view text, const std::vector<std::string_view>& needles);
bool list_contains(const std::vector<std::string>& list, std::string_view text);

CudaStringTable load_cuda_string_ids(const ReadOnlyDatabase& db);

// Reads an id/text table ordered by id; NULL ids are skipped and the first
// text of an id stays.
CudaStringTable load_cuda_id_text_table(const ReadOnlyDatabase& db, std::string_view table,
                                        std::string_view id_column, std::string_view text_column,
                                        std::string_view error_prefix);

void load_cuda_kernels(const ReadOnlyDatabase& db, NativeIr& profile, SourceRefId kernel_source,
                       const CudaStringTable& strings);
std::string_view classify_cuda_kernel(std::string_view kernel_name);
bool is_cuda_collective_kernel(std::string_view kernel_name);
std::string_view choose_cuda_kernel_name(std::string_view short_name, std::string_view demangled_name);

// The order of CUDA activity rows: start, end, device, stream, source row.
template <class Row>
bool cuda_activity_before(const Row& a, const Row& b) {
  if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
  if (a.end_ns != b.end_ns) return a.end_ns < b.end_ns;
  if (a.device_id != b.device_id) return a.device_id < b.device_id;
  if (a.stream_id != b.stream_id) return a.stream_id < b.stream_id;
  return static_cast<std::uint64_t>(a.source_row_id) < static_cast<std::uint64_t>(b.source_row_id);
}

// One auxiliary activity table: its name, the task type of its rows and the
// label of a row without a name.
struct CudaAuxiliaryTable {
  std::string_view table;
  std::string_view task_type;
  std::string_view fallback_label;
};

const std::vector<CudaAuxiliaryTable>& cuda_auxiliary_table_list();
std::vector<std::string> missing_cuda_event_identity_columns(const CudaColumnMap& columns);
CudaStringTable load_id_name_table(const ReadOnlyDatabase& db, std::string_view table);
std::string read_cuda_sync_type_name(const ProfileStatement& statement, int column,
                                     const CudaStringTable& sync_types);
void load_cuda_auxiliary_activity(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                                  const CudaNsysInventory& inventory, const CudaStringTable& strings);

}  // namespace quillmoth::cuda_nsys_detail
