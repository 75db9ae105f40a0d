#include "ascend/task_rows.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/hash_combine.hpp"
#include "model/huge_pages.hpp"
#include "model/thread_pool.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

using DeviceStream = std::pair<std::uint32_t, std::uint64_t>;

struct DeviceStreamHash {
  std::size_t operator()(const DeviceStream& key) const noexcept { return hash_fields(key.first, key.second); }
};

}  // namespace

bool task_order_less(const RawTaskRow& a, const RawTaskRow& b) {
  return std::tie(a.device_id, a.stream_id, a.start_ns, a.end_ns, a.global_task_id, a.task_id, a.rowid) <
         std::tie(b.device_id, b.stream_id, b.start_ns, b.end_ns, b.global_task_id, b.task_id, b.rowid);
}

std::vector<std::uint32_t> order_raw_task_rows(const std::vector<RawTaskRow>& rows) {
  // Streams are few: positions are first distributed to their (device,
  // stream) group in stored order, which within a stream is usually
  // already time order, so most groups need no sort of their own.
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

namespace {

// A task without both times, or ending before it starts, would invent a
// time (NULL read as 0) or a negative duration: it is left out. Zero-length
// tasks stay. The query compares the stored values: a real or text time can
// pass it and still end before it starts as an integer, which the readers
// test again.
constexpr std::string_view kTaskRowFilter =
    "FROM TASK WHERE startNs IS NOT NULL AND endNs IS NOT NULL AND endNs >= startNs ";

std::string task_range_sql(std::string select, const std::optional<RowidRange>& range) {
  select += kTaskRowFilter;
  if (range) select += "AND rowid BETWEEN ? AND ? ";
  return select;
}

DeviceStream device_stream_of(const TaskStreamCount& count) { return {count.device_id, count.stream_id}; }

// Where one range writes the rows of one (device, stream): positions
// [next, end) of the tables' new rows, which it fills in rowid order.
struct TaskSlot {
  DeviceStream key;
  std::size_t begin = 0;
  std::size_t next = 0;
  std::size_t end = 0;
  bool in_task_order = true;  // each row came after the previous one in task order
};

// The rows of one (device, stream) among the new rows: [begin, end).
struct TaskStreamRegion {
  DeviceStream key;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The new event and task rows of a load; position i of one is position i of the other.
struct TaskRowSpans {
  std::span<TraceEventRow> events;
  std::span<TaskRow> tasks;
};

// The key that orders tasks within one (device, stream).
auto stream_order_key(const TaskRowSpans& rows, std::size_t i) {
  const TraceEventRow& event = rows.events[i];
  const TaskRow& task = rows.tasks[i];
  return std::tuple(event.start_ns, event.end_ns, task.global_task_id, task.task_id, event.source_row_id);
}

// While the rows are filled, a task's STRING_IDS task type waits in the two
// symbol slots that later receive its symbol: the low half in the event's
// name, the high half in the task's type.
void hold_task_type_id(TraceEventRow& event, TaskRow& task, std::int64_t string_id) {
  const auto bits = static_cast<std::uint64_t>(string_id);
  event.raw_name = SymbolId{static_cast<std::uint32_t>(bits)};
  task.task_type = SymbolId{static_cast<std::uint32_t>(bits >> 32)};
}

std::int64_t held_task_type_id(const TraceEventRow& event, const TaskRow& task) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(task.task_type.value) << 32) | event.raw_name.value);
}

[[noreturn]] void throw_task_table_changed() {
  throw std::runtime_error("failed to load TASK rows: the table changed while it was read");
}

struct TaskFillContext {
  bool has_model_id = false;
  bool has_context_id = false;
  SourceRefId source_ref_id;
  std::uint32_t first_event = 0;
  const ComputeTaskInfoMap* compute_info = nullptr;
  const CommunicationTaskInfoMap* communication_info = nullptr;
  TaskRowSpans rows;
};

// Reads one range's rows straight into their slots, with every field but
// the symbols of the task types and the stream ids known from the read
// alone, and notes in each slot whether its rows came in task order.
void fill_task_range(const ReadOnlyDatabase& db, const std::optional<RowidRange>& range,
                     const TaskFillContext& context, std::vector<TaskSlot>& slots) {
  std::string select = "SELECT rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, ";
  select += context.has_context_id ? "contextId, " : "-1, ";
  select += "taskType, ";
  select += context.has_model_id ? "modelId " : "-1 ";
  const ProfileStatement statement(db, task_range_sql(std::move(select), range));
  if (range) bind_rowid_range(statement, 1, *range);
  // Rows of a stream usually come in runs: the last slot is tried first.
  std::size_t slot_index = 0;
  while (sqlite_profile_detail::step_row(statement, "failed to load TASK rows: ")) {
    const std::int64_t start_ns = column_int64_or(statement, 1, 0);
    const std::int64_t end_ns = column_int64_or(statement, 2, 0);
    if (end_ns < start_ns) continue;
    const DeviceStream key(static_cast<std::uint32_t>(column_non_negative(statement, 3)),
                           static_cast<std::uint64_t>(column_non_negative(statement, 4)));
    if (slot_index >= slots.size() || slots[slot_index].key != key) {
      const auto it = std::lower_bound(slots.begin(), slots.end(), key,
                                       [](const TaskSlot& slot, const DeviceStream& k) { return slot.key < k; });
      if (it == slots.end() || it->key != key) throw_task_table_changed();
      slot_index = static_cast<std::size_t>(it - slots.begin());
    }
    TaskSlot& slot = slots[slot_index];
    if (slot.next == slot.end) throw_task_table_changed();
    const std::size_t i = slot.next++;
    TraceEventRow& event = context.rows.events[i];
    TaskRow& task = context.rows.tasks[i];
    event.source_ref_id = context.source_ref_id;
    event.source_row_id = column_non_negative(statement, 0);
    event.device_id = key.first;
    event.stream_id = static_cast<std::uint32_t>(key.second);
    event.start_ns = start_ns;
    event.end_ns = end_ns;
    task.source_ref_id = context.source_ref_id;
    task.trace_event_id = TraceEventId{static_cast<std::uint32_t>(context.first_event + i)};
    task.task_id = column_non_negative(statement, 5);
    task.global_task_id = column_int64_or(statement, 6, -1);
    task.connection_id = column_int64_or(statement, 7, -1);
    task.context_id = column_int64_or(statement, 8, -1);
    task.model_id = normalize_optional_id(column_int64_or(statement, 10, -1));
    const ComputeTaskInfo compute = context.compute_info->find(task.global_task_id);
    const CommunicationTaskInfo communication = context.communication_info->find(task.global_task_id);
    task.op_name = compute.name;
    task.op_type = compute.op_type;
    task.compute_task_type = compute.task_type;
    task.comm_name = communication.name;
    task.comm_task_type = communication.task_type;
    hold_task_type_id(event, task, column_int64_or(statement, 9, -1));
    if (i > slot.begin && stream_order_key(context.rows, i) < stream_order_key(context.rows, i - 1)) {
      slot.in_task_order = false;
    }
  }
  for (const TaskSlot& slot : slots) {
    if (slot.next != slot.end) throw_task_table_changed();
  }
}

// Puts the rows of [begin, end) in task order, moving each row once along
// the cycles of the permutation; ids stay with their positions.
void sort_task_region(const TaskRowSpans& rows, std::size_t begin, std::size_t end) {
  std::vector<std::uint32_t> source(end - begin);
  for (std::uint32_t i = 0; i < source.size(); ++i) source[i] = i;
  std::sort(source.begin(), source.end(), [&](std::uint32_t a, std::uint32_t b) {
    return stream_order_key(rows, begin + a) < stream_order_key(rows, begin + b);
  });
  const auto move_row = [&](std::size_t to, const TraceEventRow& event, const TaskRow& task) {
    const TraceEventId event_id = rows.events[to].id;
    const TaskId task_id = rows.tasks[to].id;
    rows.events[to] = event;
    rows.tasks[to] = task;
    rows.events[to].id = event_id;
    rows.tasks[to].id = task_id;
  };
  for (std::uint32_t i = 0; i < source.size(); ++i) {
    if (source[i] == i) continue;
    const TraceEventRow first_event = rows.events[begin + i];
    const TaskRow first_task = rows.tasks[begin + i];
    std::uint32_t at = i;
    while (source[at] != i) {
      const std::uint32_t from = source[at];
      move_row(begin + at, rows.events[begin + from], rows.tasks[begin + from]);
      source[at] = at;
      at = from;
    }
    move_row(begin + at, first_event, first_task);
    source[at] = at;
  }
}

}  // namespace

std::vector<TaskStreamCount> count_task_rows_by_stream(const ReadOnlyDatabase& db,
                                                       const std::optional<RowidRange>& range) {
  const ProfileStatement statement(db, task_range_sql("SELECT startNs, endNs, deviceId, streamId ", range));
  if (range) bind_rowid_range(statement, 1, *range);
  std::vector<TaskStreamCount> counts;
  // Streams stored interleaved change from row to row: a stream is found by hash, the last one first.
  std::unordered_map<DeviceStream, std::size_t, DeviceStreamHash> count_of_stream;
  std::size_t last = 0;
  while (sqlite_profile_detail::step_row(statement, "failed to count TASK rows: ")) {
    if (column_int64_or(statement, 1, 0) < column_int64_or(statement, 0, 0)) continue;
    const DeviceStream key(static_cast<std::uint32_t>(column_non_negative(statement, 2)),
                           static_cast<std::uint64_t>(column_non_negative(statement, 3)));
    if (last >= counts.size() || device_stream_of(counts[last]) != key) {
      const auto [it, added] = count_of_stream.try_emplace(key, counts.size());
      if (added) counts.push_back({key.first, key.second, 0});
      last = it->second;
    }
    ++counts[last].rows;
  }
  std::sort(counts.begin(), counts.end(), [](const TaskStreamCount& a, const TaskStreamCount& b) {
    return device_stream_of(a) < device_stream_of(b);
  });
  return counts;
}

void load_ascend_task_rows(const ReadOnlyDatabase& db, const AscendLoadOptions& options, StringIdSymbols& symbols,
                           StreamIdCache& streams, ConnectionTaskIndex& connections,
                           const ComputeTaskInfoMap& compute_info,
                           const CommunicationTaskInfoMap& communication_info, SourceRefId source_ref_id,
                           std::size_t events_to_follow) {
  // Each rowid range is read twice: first its rows are counted per (device,
  // stream), which places every stream's rows in the tables (streams in
  // (device, stream) order, each range's rows after the earlier ranges'),
  // then the ranges fill their places in parallel. Stored tables keep each
  // stream in time order, so the rows land in task order; a stream that
  // does not is sorted in place.
  const TableReadPlan plan = plan_table_read(db, "TASK", options.threads, "failed to inspect TASK rowid ranges: ");
  std::vector<std::vector<TaskStreamCount>> counts(plan.ranges.size());
  for_each_planned_range(db, options.db_path, plan,
                         [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t i) {
                           counts[i] = count_task_rows_by_stream(reader, range);
                         });
  std::map<DeviceStream, std::size_t> stream_rows;
  for (const auto& range_counts : counts) {
    for (const TaskStreamCount& count : range_counts) stream_rows[device_stream_of(count)] += count.rows;
  }
  std::vector<TaskStreamRegion> regions;
  std::map<DeviceStream, std::size_t> next_of_stream;
  std::size_t total = 0;
  for (const auto& [key, rows] : stream_rows) {
    regions.push_back({key, total, total + rows});
    next_of_stream[key] = total;
    total += rows;
  }
  std::vector<std::vector<TaskSlot>> slots(plan.ranges.size());
  for (std::size_t r = 0; r < counts.size(); ++r) {
    for (const TaskStreamCount& count : counts[r]) {
      std::size_t& next = next_of_stream[device_stream_of(count)];
      slots[r].push_back({device_stream_of(count), next, next, next + count.rows});
      next += count.rows;
    }
  }

  NativeIr& profile = symbols.profile();
  profile.trace_events.reserve(profile.trace_events.size() + total + events_to_follow);
  TaskFillContext context;
  context.has_model_id = ascend_table_has_column(db, "TASK", "modelId");
  context.has_context_id = ascend_table_has_column(db, "TASK", "contextId");
  context.source_ref_id = source_ref_id;
  context.first_event = static_cast<std::uint32_t>(profile.trace_events.size());
  context.compute_info = &compute_info;
  context.communication_info = &communication_info;
  context.rows = {profile.trace_events.append_default_rows(total), profile.tasks.append_default_rows(total)};
  for_each_planned_range(db, options.db_path, plan,
                         [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t i) {
                           fill_task_range(reader, range, context, slots[i]);
                         });

  // A stream is in task order when each range's rows are, and each range's
  // first row comes after the last row of the range before.
  std::map<DeviceStream, std::size_t> last_of_stream;
  std::set<DeviceStream> unordered_streams;
  for (const auto& range_slots : slots) {
    for (const TaskSlot& slot : range_slots) {
      if (slot.begin == slot.end) continue;
      const auto last = last_of_stream.find(slot.key);
      if (!slot.in_task_order ||
          (last != last_of_stream.end() &&
           stream_order_key(context.rows, slot.begin) < stream_order_key(context.rows, last->second))) {
        unordered_streams.insert(slot.key);
      }
      last_of_stream[slot.key] = slot.end - 1;
    }
  }

  for (const TaskStreamRegion& region : regions) {
    if (unordered_streams.contains(region.key)) sort_task_region(context.rows, region.begin, region.end);
    // Task types are interned in task order, as the rows stand now.
    stream_id_for(streams, profile, source_ref_id, region.key.first, static_cast<std::int64_t>(region.key.second));
    for (std::size_t i = region.begin; i < region.end; ++i) {
      TraceEventRow& event = context.rows.events[i];
      TaskRow& task = context.rows.tasks[i];
      const SymbolId task_type = symbols.symbol_for(held_task_type_id(event, task));
      event.raw_name = task_type;
      task.task_type = task_type;
      task.trace_event_id = event.id;
      if (connections.wants(task.connection_id)) {
        connections.add(event.device_id, task.connection_id,
                        {static_cast<std::int64_t>(region.key.second), event.start_ns, event.end_ns, task.comm_name,
                         task.comm_task_type});
      }
    }
  }
  connections.seal();
}

}  // namespace quillmoth::ascend_sqlite_detail
