#include "ascend/task_rows.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "model/thread_pool.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

constexpr std::uint64_t kMaxTaskWorkers = 8;
constexpr std::uint64_t kRangesPerWorker = 4;

auto task_order_key(const RawTaskRow& row) {
  return std::tie(row.device_id, row.stream_id, row.start_ns, row.end_ns, row.global_task_id, row.task_id,
                  row.rowid);
}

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

// Joins the per-range results in range order, releasing each range once it is copied.
std::vector<RawTaskRow> concatenate_ranges(std::vector<std::vector<RawTaskRow>>& parts) {
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<RawTaskRow> rows;
  rows.reserve(total);
  for (auto& part : parts) {
    rows.insert(rows.end(), part.begin(), part.end());
    std::vector<RawTaskRow>().swap(part);
  }
  return rows;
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

std::vector<TaskRowidRange> split_task_rowid_ranges(const ReadOnlyDatabase& db, std::uint64_t workers) {
  const ProfileStatement statement(db, "SELECT MIN(rowid), MAX(rowid), COUNT(*) FROM TASK");
  if (!sqlite_profile_detail::step_row(statement, "failed to inspect TASK rowid ranges: ")) return {};
  sqlite3_stmt* stmt = statement.stmt();
  if (sqlite3_column_type(stmt, 0) == SQLITE_NULL || sqlite3_column_type(stmt, 1) == SQLITE_NULL) return {};
  const std::int64_t min_rowid = sqlite3_column_int64(stmt, 0);
  const std::int64_t max_rowid = sqlite3_column_int64(stmt, 1);
  const std::int64_t count = sqlite3_column_int64(stmt, 2);
  if (count <= 0 || max_rowid < min_rowid) return {};

  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), kRangesPerWorker * std::max<std::uint64_t>(workers, 1));
  if (n < 2) n = 1;
  // Rowids may spread over the whole signed range: bounds are computed in
  // 128 bits, where the span (up to 2^64) and every product fit.
  const __int128 span = static_cast<__int128>(max_rowid) - min_rowid + 1;
  std::vector<TaskRowidRange> ranges;
  ranges.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const __int128 first = min_rowid + span * i / n;
    const __int128 last = min_rowid + span * (i + 1) / n - 1;
    if (first <= last) ranges.push_back({static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
  }
  return ranges;
}

std::vector<RawTaskRow> load_task_raw_row_range(const ReadOnlyDatabase& db, const std::optional<TaskRowidRange>& range,
                                                bool has_model_id, bool has_context_id) {
  std::string sql = "SELECT rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, ";
  sql += has_context_id ? "contextId, " : "-1, ";
  sql += "taskType, ";
  sql += has_model_id ? "modelId " : "-1 ";
  sql += "FROM TASK ";
  if (range) sql += "WHERE rowid BETWEEN ? AND ? ";
  const ProfileStatement statement(db, sql);
  if (range) {
    sqlite3_bind_int64(statement.stmt(), 1, range->first_rowid);
    sqlite3_bind_int64(statement.stmt(), 2, range->last_rowid);
  }
  std::vector<RawTaskRow> rows;
  while (sqlite_profile_detail::step_row(statement, "failed to load TASK rows: ")) {
    rows.push_back(read_raw_task_row(statement));
  }
  return rows;
}

void sort_raw_task_rows(std::vector<RawTaskRow>& rows) {
  std::sort(rows.begin(), rows.end(),
            [](const RawTaskRow& a, const RawTaskRow& b) { return task_order_key(a) < task_order_key(b); });
}

std::vector<RawTaskRow> load_task_raw_rows(const ReadOnlyDatabase& db, const std::string& db_path,
                                           std::uint64_t threads) {
  const bool has_model_id = ascend_table_has_column(db, "TASK", "modelId");
  const bool has_context_id = ascend_table_has_column(db, "TASK", "contextId");
  std::vector<RawTaskRow> rows;
  const std::uint64_t workers = std::min(threads, kMaxTaskWorkers);
  const std::vector<TaskRowidRange> ranges =
      workers > 1 ? split_task_rowid_ranges(db, workers) : std::vector<TaskRowidRange>{};
  if (ranges.size() < 2) {
    rows = load_task_raw_row_range(db, std::nullopt, has_model_id, has_context_id);
  } else {
    // Each range is read over its own connection, opened by the worker that takes it.
    std::vector<std::vector<RawTaskRow>> parts(ranges.size());
    ThreadPool(workers).parallel_for(ranges.size(), [&](unsigned long i) {
      const ReadOnlyDatabase worker_db(db_path);
      parts[i] = load_task_raw_row_range(worker_db, ranges[i], has_model_id, has_context_id);
      parts[i].shrink_to_fit();
    });
    rows = concatenate_ranges(parts);
  }
  sort_raw_task_rows(rows);
  return rows;
}

void load_ascend_task_rows(const ReadOnlyDatabase& db, const AscendLoadOptions& options, StringIdSymbols& symbols,
                           StreamIdCache& streams, ConnectionTaskIndex& connections,
                           const ComputeTaskInfoMap& compute_info,
                           const CommunicationTaskInfoMap& communication_info, SourceRefId source_ref_id) {
  const std::vector<RawTaskRow> rows = load_task_raw_rows(db, options.db_path, options.threads);
  NativeIr& profile = symbols.profile();
  profile.trace_events.reserve(profile.trace_events.size() + rows.size());
  profile.tasks.reserve(profile.tasks.size() + rows.size());
  // Rows come grouped by (device, stream): the last pair's lookup is reused.
  std::uint64_t last_stream_key = 0;
  bool has_last_stream = false;
  for (const RawTaskRow& row : rows) {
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
    const TraceEventId event =
        profile.trace_events.append(source_ref_id, static_cast<std::int64_t>(row.rowid), row.device_id,
                                    static_cast<std::uint32_t>(row.stream_id), row.start_ns, row.end_ns, task_type);
    profile.tasks.append(source_ref_id, event, static_cast<std::int64_t>(row.task_id), row.global_task_id,
                         row.connection_id, row.context_id, task_type, compute.name, compute.op_type,
                         compute.task_type, communication.name, row.model_id, communication.task_type);
  }
  connections.seal();
}

}  // namespace quillmoth::ascend_sqlite_detail
