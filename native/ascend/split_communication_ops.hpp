#pragma once

// The collective (HCCL) operations of a split Ascend profile: operator rows
// of HCCLOP (with a device_id column) or HCCLOpSingleDevice (device from the
// database's folder), each matched to the one group of communication tasks
// of its (device, connection id).

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ascend/split_task_rows.hpp"
#include "ascend/split_tables.hpp"
#include "model/device_connection_key.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

inline constexpr const char* kHcclOpRequiredColumns[] = {"device_id", "op_name", "op_type", "connection_id"};
inline constexpr const char* kHcclOpSingleDeviceRequiredColumns[] = {"op_name", "op_type", "connection_id"};

// The communication tasks of one (device, connection id).
struct SplitCommunicationGroup {
  std::int64_t first_start_ns = INT64_MAX;
  std::int64_t last_end_ns = INT64_MIN;
  std::uint32_t task_count = 0;
  // Busy time per raw stream number, ascending; sums of durations cannot
  // overflow 128 bits.
  std::map<std::uint64_t, unsigned __int128> stream_busy_ns;
  SymbolId op_name;  // comm_name of the group's first task
  bool names_agree = true;
  SymbolId hccl_name;  // comm_task_type of the group's first task
};

using SplitCommunicationGroups =
    std::unordered_map<DeviceConnectionKey, SplitCommunicationGroup, DeviceConnectionKeyHash>;

// Groups the tasks that HCCLTaskSingleDevice names and that have a
// connection id (not negative), in task order.
SplitCommunicationGroups group_split_communication_tasks(const SplitTaskRecords& records);

// One row of an operator table.
struct SplitOperatorRow {
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  std::uint32_t device_id = 0;
  std::int64_t connection_id = -1;
  std::int64_t op_id = -1;  // index_id when recorded and not negative, else the rowid
  SymbolId op_name;
  SymbolId op_type;
};

// The rows of every given table, table by table, each in rowid order.
std::vector<SplitOperatorRow> load_split_operator_rows(const std::vector<const SplitTableInventory*>& tables,
                                                       const SplitSourceRefMap& source_refs, NativeIr& profile,
                                                       bool device_from_directory);

// Reads the usable non-empty HCCLOP tables, else the usable
// HCCLOpSingleDevice tables, and appends one TraceEventRow and one
// CommunicationOpRow per operator row that is alone on its (device,
// connection id) and whose task group agrees on one operator name and
// spans a positive time. Operations come by device, then their group's
// first start, then rowid, then source table.
void load_split_communication_ops(const std::vector<SplitTableInventory>& inventory,
                                  const SplitSourceRefMap& source_refs, const SplitCommunicationGroups& groups,
                                  NativeIr& profile, StreamIdCache& streams);

}  // namespace quillmoth::ascend_sqlite_detail
