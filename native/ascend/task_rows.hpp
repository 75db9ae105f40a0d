#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ascend/ascend_loader.hpp"
#include "ascend/parallel_table_read.hpp"
#include "ascend/string_dictionary.hpp"
#include "ascend/task_info.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// One TASK row as read, NULLs and negative counters already replaced.
struct RawTaskRow {
  std::uint64_t rowid = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t device_id = 0;
  std::uint64_t stream_id = 0;
  std::uint64_t task_id = 0;
  std::int64_t global_task_id = -1;
  std::int64_t connection_id = -1;
  std::int64_t context_id = -1;
  std::int64_t task_type = -1;  // STRING_IDS id
  std::int64_t model_id = -1;
};

// The order of device tasks: device, stream, start, end, global task id
// (-1 first), task id, rowid, each ascending.
bool task_order_less(const RawTaskRow& a, const RawTaskRow& b);

// Positions 0 .. n-1 of the rows in task order; rows equal in every key
// (from different databases) keep their list order.
std::vector<std::uint32_t> order_raw_task_rows(const std::vector<RawTaskRow>& rows);

// (device, low 32 bits of the stream number) in one key, the device in the high half.
inline std::uint64_t pack_device_stream_key(std::uint32_t device_id, std::uint32_t stream_id) {
  return (static_cast<std::uint64_t>(device_id) << 32) | stream_id;
}

// The StreamId of every (device, stream) pair of a load.
using StreamIdCache = std::unordered_map<std::uint64_t, StreamId>;

// The pair's StreamId; on its first request a StreamRow is appended.
StreamId stream_id_for(StreamIdCache& streams, NativeIr& profile, SourceRefId source_ref_id, std::uint32_t device_id,
                       std::int64_t stream_id);

struct ConnectionTaskEntry {
  std::int64_t stream_id = 0;  // the raw stream number
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  SymbolId comm_name;
  SymbolId comm_task_type;
};

// The device tasks of each (device, connection id), for placing collective
// operations on the streams of their tasks. Only the connection ids that
// communication operations name are indexed, so the index stays as small
// as the collectives rather than the whole TASK table.
class ConnectionTaskIndex {
 public:
  struct Task {
    std::uint32_t device_id;
    std::uint32_t order;  // position in task order
    std::int64_t connection_id;
    std::int64_t latest_end_ns;  // largest end of this key's tasks up to this one in start order
    ConnectionTaskEntry entry;
  };

  ConnectionTaskIndex() = default;
  explicit ConnectionTaskIndex(std::unordered_set<std::int64_t> wanted_connections);

  // Most tasks belong to no collective: a bit per hash bucket turns them away before the set is asked.
  bool wants(std::int64_t connection_id) const {
    if (wanted_.empty()) return false;
    const std::uint64_t bucket = filter_bucket(connection_id);
    return (filter_[bucket >> 6] >> (bucket & 63) & 1) != 0 && wanted_.contains(connection_id);
  }
  // Tasks are added in task order.
  void add(std::uint32_t device_id, std::int64_t connection_id, const ConnectionTaskEntry& entry);
  // Orders each key's tasks by start so that overlaps are found by binary search.
  void seal();

  // The tasks of the key that may overlap [start_ns, end_ns]: every task that
  // does is among them; a caller still tests each task's end.
  std::span<const Task> candidates(std::uint32_t device_id, std::int64_t connection_id, std::int64_t start_ns,
                                   std::int64_t end_ns) const;

  // The smallest device that has tasks of the connection id.
  std::optional<std::uint32_t> device_of_connection(std::int64_t connection_id) const;

 private:
  static constexpr std::uint64_t kFilterBits = 1 << 16;
  static std::uint64_t filter_bucket(std::int64_t connection_id) {
    return (static_cast<std::uint64_t>(connection_id) * 0x9E3779B97F4A7C15ull) >> 48;
  }

  std::unordered_set<std::int64_t> wanted_;
  std::vector<std::uint64_t> filter_;
  std::vector<Task> tasks_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> connection_devices_;  // sorted
};

// The TASK rows of one rowid range (the whole table when none) that load
// (startNs and endNs both recorded, endNs >= startNs), counted per (device,
// stream number); in (device, stream) order.
struct TaskStreamCount {
  std::uint32_t device_id = 0;
  std::uint64_t stream_id = 0;
  std::size_t rows = 0;
};
std::vector<TaskStreamCount> count_task_rows_by_stream(const ReadOnlyDatabase& db,
                                                       const std::optional<RowidRange>& range);

// Appends one TraceEventRow and one TaskRow per TASK row, in task order,
// with the streams they use, and indexes the tasks of wanted connections.
// The event table gets room for `events_to_follow` more events (the
// collectives), so that it is not copied to grow right after.
void load_ascend_task_rows(const ReadOnlyDatabase& db, const AscendLoadOptions& options, StringIdSymbols& symbols,
                           StreamIdCache& streams, ConnectionTaskIndex& connections,
                           const ComputeTaskInfoMap& compute_info,
                           const CommunicationTaskInfoMap& communication_info, SourceRefId source_ref_id,
                           std::size_t events_to_follow);

}  // namespace quillmoth::ascend_sqlite_detail
