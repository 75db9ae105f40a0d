#include "ascend/task_rows.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "model/hash_combine.hpp"
#include "model/huge_pages.hpp"
#include "model/thread_pool.hpp"

namespace quillmoth::ascend_sqlite_detail {

bool task_order_less(const RawTaskRow& a, const RawTaskRow& b) {
  return std::tie(a.device_id, a.stream_id, a.start_ns, a.end_ns, a.global_task_id, a.task_id, a.rowid) <
         std::tie(b.device_id, b.stream_id, b.start_ns, b.end_ns, b.global_task_id, b.task_id, b.rowid);
}

namespace {

RawTaskRow read_raw_task_row(const ProfileStatement& statement) {
  RawTaskRow row;
  row.rowid = static_cast<std::uint64_t>(column_non_negative(statement, 0));
  row.start_ns = column_int64_or(statement, 1, 0);
  row.end_ns = column_int64_or(statement, 2, 0);
  row.device_id = static_cast<std::uint32_t>(column_non_negative(statement, 3));
  row.stream_id = static_cast<std::uint64_t>(column_non_negative(statement, 4));
  row.task_id = static_cast<std::uint64_t>(column_non_negative(statement, 5));
  row.global_task_id = column_int64_or(statement, 6, -1);
  row.connection_id = column_int64_or(statement, 7, -1);
  row.context_id = column_int64_or(statement, 8, -1);
  row.task_type = column_int64_or(statement, 9, -1);
  row.model_id = normalize_optional_id(column_int64_or(statement, 10, -1));
  return row;
}

}  // namespace

std::vector<std::uint32_t> order_raw_task_rows(const std::vector<RawTaskRow>& rows) {
  // Streams are few: positions are first distributed to their (device,
  // stream) group in stored order, which within a stream is usually
  // already time order, so most groups need no sort of their own.
  using DeviceStream = std::pair<std::uint32_t, std::uint64_t>;
  struct DeviceStreamHash {
    std::size_t operator()(const DeviceStream& key) const noexcept {
      return hash_fields(key.first, key.second);
    }
  };
  std::unordered_map<DeviceStream, std::uint32_t, DeviceStreamHash> group_of_stream;
  std::vector<DeviceStream> group_streams;
  std::vector<std::size_t> group_sizes;
  std::vector<std::uint32_t> row_groups;
  row_groups.reserve(rows.size());
  for (const RawTaskRow& row : rows) {
    const auto [it, inserted] = group_of_stream.try_emplace(DeviceStream(row.device_id, row.stream_id),
                                                            static_cast<std::uint32_t>(group_streams.size()));
    if (inserted) {
      group_streams.emplace_back(row.device_id, row.stream_id);
      group_sizes.push_back(0);
    }
    row_groups.push_back(it->second);
    ++group_sizes[it->second];
  }
  std::vector<std::uint32_t> group_order(group_streams.size());
  for (std::uint32_t g = 0; g < group_order.size(); ++g) group_order[g] = g;
  std::sort(group_order.begin(), group_order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return group_streams[a] < group_streams[b]; });
  std::vector<std::size_t> cursor(group_streams.size());
  std::size_t offset = 0;
  for (const std::uint32_t g : group_order) {
    cursor[g] = offset;
    offset += group_sizes[g];
  }
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) order[cursor[row_groups[i]]++] = i;

  const auto by_row = [&](std::uint32_t a, std::uint32_t b) {
    if (task_order_less(rows[a], rows[b])) return true;
    return !task_order_less(rows[b], rows[a]) && a < b;
  };
  std::size_t begin = 0;
  for (const std::uint32_t g : group_order) {
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = first + static_cast<std::ptrdiff_t>(group_sizes[g]);
    if (!std::is_sorted(first, last, by_row)) std::sort(first, last, by_row);
    begin += group_sizes[g];
  }
  return order;
}

namespace {

std::vector<OrderedPart<RawTaskRow>> read_task_parts(const ReadOnlyDatabase& db, const std::string& db_path,
                                                     std::uint64_t threads) {
  const bool has_model_id = ascend_table_has_column(db, "TASK", "modelId");
  const bool has_context_id = ascend_table_has_column(db, "TASK", "contextId");
  return read_table_parts<OrderedPart<RawTaskRow>>(
      db, db_path, "TASK", threads, "failed to inspect TASK rowid ranges: ",
      [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t expected_rows) {
        OrderedPart<RawTaskRow> part;
        part.rows = load_task_raw_row_range(reader, range, has_model_id, has_context_id, expected_rows);
        part.order = order_raw_task_rows(part.rows);
        return part;
      });
}

template <class Fn>
void for_each_task_row_in_order(const std::vector<OrderedPart<RawTaskRow>>& parts, const Fn& fn) {
  // Each part is ordered; a (device, stream) holds one run per part, and
  // the runs of one stream usually follow one another across the rowid
  // ranges, so the merge is mostly a walk.
  struct StreamRun {
    std::uint32_t device_id;
    std::uint64_t stream_id;
    OrderedRun run;
  };
  std::vector<StreamRun> stream_runs;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const OrderedPart<RawTaskRow>& part = parts[p];
    for (std::size_t begin = 0; begin < part.order.size();) {
      const RawTaskRow& first = part.rows[part.order[begin]];
      std::size_t end = begin + 1;
      while (end < part.order.size() && part.rows[part.order[end]].device_id == first.device_id &&
             part.rows[part.order[end]].stream_id == first.stream_id) {
        ++end;
      }
      stream_runs.push_back({first.device_id, first.stream_id, {p, begin, end}});
      begin = end;
    }
  }
  std::sort(stream_runs.begin(), stream_runs.end(), [](const StreamRun& a, const StreamRun& b) {
    return std::tie(a.device_id, a.stream_id, a.run.part) < std::tie(b.device_id, b.stream_id, b.run.part);
  });
  std::vector<OrderedRun> runs;
  for (std::size_t i = 0; i < stream_runs.size();) {
    runs.clear();
    std::size_t j = i;
    for (; j < stream_runs.size() && stream_runs[j].device_id == stream_runs[i].device_id &&
           stream_runs[j].stream_id == stream_runs[i].stream_id;
         ++j) {
      runs.push_back(stream_runs[j].run);
    }
    for_each_merged(parts, runs, task_order_less, fn);
    i = j;
  }
}

}  // namespace

StreamId stream_id_for(StreamIdCache& streams, NativeIr& profile, SourceRefId source_ref_id, std::uint32_t device_id,
                       std::int64_t stream_id) {
  const std::uint64_t key = pack_device_stream_key(device_id, static_cast<std::uint32_t>(stream_id));
  if (const auto it = streams.find(key); it != streams.end()) return it->second;
  const StreamId id = profile.streams.append(source_ref_id, device_id, stream_id);
  streams.emplace(key, id);
  return id;
}

ConnectionTaskIndex::ConnectionTaskIndex(std::unordered_set<std::int64_t> wanted_connections)
    : wanted_(std::move(wanted_connections)), filter_(kFilterBits / 64) {
  for (const std::int64_t id : wanted_) {
    const std::uint64_t bucket = filter_bucket(id);
    filter_[bucket >> 6] |= std::uint64_t{1} << (bucket & 63);
  }
}

void ConnectionTaskIndex::add(std::uint32_t device_id, std::int64_t connection_id, const ConnectionTaskEntry& entry) {
  tasks_.push_back(Task{device_id, static_cast<std::uint32_t>(tasks_.size()), connection_id, entry.end_ns, entry});
}

void ConnectionTaskIndex::seal() {
  std::sort(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
    return std::tie(a.device_id, a.connection_id, a.entry.start_ns, a.order) <
           std::tie(b.device_id, b.connection_id, b.entry.start_ns, b.order);
  });
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    const bool same_key = i > 0 && tasks_[i - 1].device_id == tasks_[i].device_id &&
                          tasks_[i - 1].connection_id == tasks_[i].connection_id;
    tasks_[i].latest_end_ns = same_key ? std::max(tasks_[i - 1].latest_end_ns, tasks_[i].entry.end_ns)
                                       : tasks_[i].entry.end_ns;
  }
  connection_devices_.clear();
  for (const Task& task : tasks_) connection_devices_.emplace_back(task.connection_id, task.device_id);
  std::sort(connection_devices_.begin(), connection_devices_.end());
  connection_devices_.erase(std::unique(connection_devices_.begin(), connection_devices_.end()),
                            connection_devices_.end());
}

std::span<const ConnectionTaskIndex::Task> ConnectionTaskIndex::candidates(std::uint32_t device_id,
                                                                           std::int64_t connection_id,
                                                                           std::int64_t start_ns,
                                                                           std::int64_t end_ns) const {
  const auto key_less = [](const Task& task, std::pair<std::uint32_t, std::int64_t> key) {
    return std::pair(task.device_id, task.connection_id) < key;
  };
  const auto key_greater = [](std::pair<std::uint32_t, std::int64_t> key, const Task& task) {
    return key < std::pair(task.device_id, task.connection_id);
  };
  const std::pair key(device_id, connection_id);
  const auto key_first = std::lower_bound(tasks_.begin(), tasks_.end(), key, key_less);
  const auto key_last = std::upper_bound(key_first, tasks_.end(), key, key_greater);
  // Tasks starting after the operation ends cannot overlap it; neither can
  // tasks before the first whose running latest end reaches its start.
  const auto last = std::upper_bound(key_first, key_last, end_ns,
                                     [](std::int64_t end, const Task& task) { return end < task.entry.start_ns; });
  const auto first = std::partition_point(key_first, last,
                                          [&](const Task& task) { return task.latest_end_ns < start_ns; });
  return {first, last};
}

std::optional<std::uint32_t> ConnectionTaskIndex::device_of_connection(std::int64_t connection_id) const {
  const auto it = std::lower_bound(connection_devices_.begin(), connection_devices_.end(),
                                   std::pair(connection_id, std::uint32_t{0}));
  if (it == connection_devices_.end() || it->first != connection_id) return std::nullopt;
  return it->second;
}

std::vector<RawTaskRow> load_task_raw_row_range(const ReadOnlyDatabase& db, const std::optional<RowidRange>& range,
                                                bool has_model_id, bool has_context_id, std::size_t expected_rows) {
  std::string sql = "SELECT rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, ";
  sql += has_context_id ? "contextId, " : "-1, ";
  sql += "taskType, ";
  sql += has_model_id ? "modelId " : "-1 ";
  // A task without both times, or ending before it starts, would invent a
  // time (NULL read as 0) or a negative duration: it is left out.
  // Zero-length tasks stay.
  sql += "FROM TASK WHERE startNs IS NOT NULL AND endNs IS NOT NULL AND endNs >= startNs ";
  if (range) sql += "AND rowid BETWEEN ? AND ? ";
  const ProfileStatement statement(db, sql);
  if (range) bind_rowid_range(statement, 1, *range);
  std::vector<RawTaskRow> rows;
  reserve_with_huge_pages(rows, expected_rows);
  while (sqlite_profile_detail::step_row(statement, "failed to load TASK rows: ")) {
    RawTaskRow row = read_raw_task_row(statement);
    // The query compares the stored values: a real or text time can pass it
    // and still end before it starts as an integer.
    if (row.end_ns < row.start_ns) continue;
    rows.push_back(row);
  }
  return rows;
}

void load_ascend_task_rows(const ReadOnlyDatabase& db, const AscendLoadOptions& options, StringIdSymbols& symbols,
                           StreamIdCache& streams, ConnectionTaskIndex& connections,
                           const ComputeTaskInfoMap& compute_info,
                           const CommunicationTaskInfoMap& communication_info, SourceRefId source_ref_id,
                           std::size_t events_to_follow) {
  const std::vector<OrderedPart<RawTaskRow>> parts = read_task_parts(db, options.db_path, options.threads);
  std::size_t total = 0;
  for (const auto& part : parts) total += part.rows.size();
  NativeIr& profile = symbols.profile();
  profile.trace_events.reserve(profile.trace_events.size() + total + events_to_follow);
  profile.tasks.reserve(profile.tasks.size() + total);
  // Rows come grouped by (device, stream): the last pair's lookup is reused.
  std::uint64_t last_stream_key = 0;
  bool has_last_stream = false;
  for_each_task_row_in_order(parts, [&](const RawTaskRow& row) {
    const SymbolId task_type = symbols.symbol_for(row.task_type);
    const ComputeTaskInfo compute = compute_info.find(row.global_task_id);
    const CommunicationTaskInfo communication = communication_info.find(row.global_task_id);
    const auto stream = static_cast<std::int64_t>(row.stream_id);
    if (connections.wants(row.connection_id)) {
      connections.add(row.device_id, row.connection_id,
                      {stream, row.start_ns, row.end_ns, communication.name, communication.task_type});
    }
    const std::uint64_t stream_key = pack_device_stream_key(row.device_id, static_cast<std::uint32_t>(row.stream_id));
    if (!has_last_stream || stream_key != last_stream_key) {
      stream_id_for(streams, profile, source_ref_id, row.device_id, stream);
      last_stream_key = stream_key;
      has_last_stream = true;
    }
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = source_ref_id,
        .source_row_id = static_cast<std::int64_t>(row.rowid),
        .device_id = row.device_id,
        .stream_id = static_cast<std::uint32_t>(row.stream_id),
        .start_ns = row.start_ns,
        .end_ns = row.end_ns,
        .raw_name = task_type,
    });
    profile.tasks.append({
        .source_ref_id = source_ref_id,
        .trace_event_id = event,
        .task_id = static_cast<std::int64_t>(row.task_id),
        .global_task_id = row.global_task_id,
        .connection_id = row.connection_id,
        .context_id = row.context_id,
        .task_type = task_type,
        .op_name = compute.name,
        .op_type = compute.op_type,
        .compute_task_type = compute.task_type,
        .comm_name = communication.name,
        .model_id = row.model_id,
        .comm_task_type = communication.task_type,
    });
  });
  connections.seal();
}

}  // namespace quillmoth::ascend_sqlite_detail
