#pragma once

// The device tasks of a split Ascend profile: one AscendTask table per
// device, named through TaskInfo (compute operators), HCCLTaskSingleDevice
// (communication operators) and HostTask (host-side task types).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ascend/first_row_map.hpp"
#include "ascend/global_task_map.hpp"
#include "ascend/split_tables.hpp"
#include "ascend/task_rows.hpp"
#include "model/hash_combine.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

inline constexpr const char* kAscendTaskRequiredColumns[] = {
    "start_time", "duration", "device_task_type", "stream_id", "task_id", "context_id", "connection_id",
    "host_task_type",
};
inline constexpr const char* kTaskInfoRequiredColumns[] = {"device_id", "stream_id", "task_id", "context_id",
                                                           "op_name", "op_type", "task_type"};
inline constexpr const char* kHcclTaskSingleDeviceRequiredColumns[] = {"stream_id", "task_id", "context_id",
                                                                       "op_name", "hccl_name"};
inline constexpr const char* kHostTaskRequiredColumns[] = {"connection_id", "task_type"};

// A device task as the name tables key it.
struct SplitTaskKey {
  std::uint32_t device_id = 0;
  std::uint64_t stream_id = 0;
  std::uint64_t task_id = 0;
  std::uint64_t context_id = 0;
  bool operator==(const SplitTaskKey&) const = default;
};

struct SplitTaskKeyHash {
  std::size_t operator()(const SplitTaskKey& key) const noexcept {
    return hash_fields(key.device_id, key.stream_id, key.task_id, key.context_id);
  }
};

struct SplitTaskInfo {
  SymbolId op_name;
  SymbolId op_type;
  SymbolId task_type;
  std::int64_t task_index = -1;  // the TaskInfo rowid minus one
};
using SplitTaskInfoMap = FirstRowMap<SplitTaskKey, SplitTaskInfo, SplitTaskKeyHash>;

struct SplitHcclTaskInfo {
  SymbolId op_name;
  SymbolId hccl_name;
};
using SplitHcclTaskMap = FirstRowMap<SplitTaskKey, SplitHcclTaskInfo, SplitTaskKeyHash>;

// HostTask task_type texts by connection id; each distinct text is kept once.
struct SplitHostTaskTypes {
  std::vector<std::string> texts{std::string()};    // texts[0] is the empty text: no task type
  GlobalTaskMap<std::uint32_t> text_of_connection;  // index into texts, by connection id

  // The task type of the connection; empty when HostTask has none.
  std::string_view find(std::int64_t connection_id) const;
};

// TaskInfo by (device_id, stream_id, task_id, context_id); the first row
// (by rowid) of a key wins. Empty for null.
SplitTaskInfoMap load_split_task_info(const SplitTableInventory* table, NativeIr& profile);

// HCCLTaskSingleDevice of every given table, the device taken from the
// table's device_<n> folder; the first row of a key over all tables wins.
SplitHcclTaskMap load_split_hccl_task_info(const std::vector<const SplitTableInventory*>& tables,
                                           NativeIr& profile);

// HostTask task types by connection id; the first row (by rowid) wins. Empty for null.
SplitHostTaskTypes load_split_host_task_types(const SplitTableInventory* table);

// The names a split task carries beside its RawTaskRow.
struct SplitTaskNames {
  SourceRefId source_ref_id;
  SymbolId task_name;
  SymbolId op_name;
  SymbolId op_type;
  SymbolId compute_task_type;
  SymbolId comm_name;
  SymbolId comm_task_type;
};

// Every loaded AscendTask row of the directory: rows[i] and names[i] are one
// task, read table by table in inventory order; `order` lists the positions
// in task order (that of the monolithic TASK rows; tasks equal in every key
// keep the inventory order of their tables).
struct SplitTaskRecords {
  std::vector<RawTaskRow> rows;
  std::vector<SplitTaskNames> names;
  std::vector<std::uint32_t> order;
};

// Appends one TraceEventRow and one TaskRow per AscendTask row that has a
// start and a duration, neither negative (zero-length tasks stay), in task
// order, with the StreamRows they need; returns the records for the
// communication operations. The event table gets room for
// `events_to_follow` more events (the collectives).
SplitTaskRecords load_split_task_rows(const std::vector<const SplitTableInventory*>& tables,
                                      const SplitSourceRefMap& source_refs, const SplitTaskInfoMap& task_info,
                                      const SplitHcclTaskMap& hccl_tasks, const SplitHostTaskTypes& host_task_types,
                                      NativeIr& profile, StreamIdCache& streams, std::size_t events_to_follow);

}  // namespace quillmoth::ascend_sqlite_detail
