#pragma once

// The Hygon hipprof loader from the inside: the table inventory, the device
// rows shared by kernel and copy tables, and the per-table loaders.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cuda_hygon/loader_support.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth::hygon_detail {

using sqlite_profile_detail::ProfileStatement;
using sqlite_profile_detail::ReadOnlyDatabase;

inline constexpr std::string_view kHygonKernelPrefix = "HIPOPS_";
inline constexpr std::string_view kHygonCopyPrefix = "HIPCOPY_";
inline constexpr std::string_view kHygonHipPrefix = "HIP_";
inline constexpr std::string_view kHygonStringTable = "STR_TABLE";
// Recorded hipprof databases name their tables without a suffix, beside a
// STR_TABLE: OPS (kernels), COPY (copies), HIP (runtime API calls).
inline constexpr std::string_view kHygonKernelTable = "OPS";
inline constexpr std::string_view kHygonCopyTable = "COPY";
inline constexpr std::string_view kHygonHipTable = "HIP";

// The tables of a hipprof database by family: kernel tables "HIPOPS_*" (or
// "OPS"), copy tables "HIPCOPY_*" (or "COPY"), other HIP tables "HIP_*" (or
// "HIP"). The unsuffixed names count only in a database with a STR_TABLE.
struct HygonTableFamilies {
  std::vector<std::string> kernel_tables;
  std::vector<std::string> copy_tables;
  std::vector<std::string> hip_tables;
};
HygonTableFamilies classify_hygon_tables(const std::vector<std::string>& tables);

// STR_TABLE: STR_ID to STR_NAME; the first row read for an id wins.
using HygonStringTable = std::unordered_map<std::int64_t, std::string>;

// The streams of one load, by (device, queue).
using HygonStreamMap = profile_loader_detail::DeviceStreamMap;
using profile_loader_detail::register_device_stream;

// Table names, ascending by their bytes.
std::vector<std::string> read_hygon_table_inventory(const ReadOnlyDatabase& db);


// The query of a kernel or copy table: BeginNs, EndNs, dev_id, queue_id,
// then `more_columns`, over the rows that last, in time order.
std::string hygon_device_row_query(std::string_view table, std::string_view more_columns);

// The span and place of a row of that query. Device and queue numbers that
// do not fit 32 bits throw std::runtime_error naming the column, the 1-based
// row of the query and the table.
struct HygonDeviceSpan {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t device_id = 0;
  std::uint32_t queue_id = 0;
};
HygonDeviceSpan read_hygon_device_span(const ProfileStatement& statement, std::string_view table,
                                       std::uint64_t row_number);

// One kernel or copy row as its table gives it.
struct HygonDeviceEvent {
  SourceRefId source_ref;
  std::int64_t source_row_id = 0;
  HygonDeviceSpan span;
  std::int64_t raw_task_id = 0;
  std::int64_t raw_global_task_id = -1;
  std::string_view event_name;
  std::string_view task_type;
  std::string_view op_name;
  std::string_view op_type;
  SymbolId comm_name;
};

// Appends the row's trace event and its device task, unless it lasts no
// time. Empty op names and op types are stored as absent.
void append_hygon_device_event(NativeIr& profile, const HygonDeviceEvent& row);

void load_hygon_hipops_table(const ReadOnlyDatabase& db, NativeIr& profile, HygonStreamMap& streams,
                             SourceRefId source_ref, const std::string& table, const HygonStringTable& strings);

// The label a kernel's lower-cased name earns, or an empty view for none.
std::string_view classify_hygon_kernel(std::string_view match_text);

// Bytes and MemoryType are optional columns: read as NULL where a table lacks them.
void load_hygon_hipcopy_table(const ReadOnlyDatabase& db, NativeIr& profile, HygonStreamMap& streams,
                              SourceRefId source_ref, const std::string& table);

}  // namespace quillmoth::hygon_detail
