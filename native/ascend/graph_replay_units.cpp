#include "ascend/graph_replay_units.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ascend/operator_names.hpp"
#include "ascend/task_rows.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// Capture tasks more than this far apart belong to different replays.
constexpr std::uint64_t kIdleGapNs = 5000000;

// A device task with the fields of its trace event that the cut reads; a
// capture stream can hold millions, so the task's own fields stay in the
// task table.
struct TaskPair {
  std::int64_t start_ns;
  std::int64_t end_ns;
  std::uint32_t stream_id;
  TaskId id;
};

// Orders pairs by time, then (for capture pairs) stream, then the profiler's
// task number, then table order; only ties read the task table.
class PairOrder {
 public:
  PairOrder(const NativeIr& profile, bool by_stream) : profile_(profile), by_stream_(by_stream) {}

  bool operator()(const TaskPair& a, const TaskPair& b) const {
    if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
    if (a.end_ns != b.end_ns) return a.end_ns < b.end_ns;
    if (by_stream_ && a.stream_id != b.stream_id) return a.stream_id < b.stream_id;
    const std::int64_t a_task = profile_.tasks[a.id.value].task_id;
    const std::int64_t b_task = profile_.tasks[b.id.value].task_id;
    if (a_task != b_task) return a_task < b_task;
    return a.id.value < b.id.value;
  }

 private:
  const NativeIr& profile_;
  bool by_stream_;
};

// What one device contributes: the tasks on its capture streams, its
// NOTIFY_WAIT and MODEL_EXECUTE tasks, and the host executions of its graphs.
struct DeviceTimeline {
  std::uint32_t device_id = 0;
  std::vector<TaskPair> capture_pairs;
  std::vector<TaskPair> waits;
  std::vector<TaskPair> model_executes;
  std::vector<GraphExecuteCall> execute_calls;
};

// A run of a device's capture pairs, in their sorted order.
struct PairRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool empty() const { return begin == end; }
  std::size_t size() const { return end - begin; }
};

std::unordered_set<std::uint64_t> capture_stream_keys(const CaptureStreamsByDevice& capture_streams_by_device) {
  std::unordered_set<std::uint64_t> keys;
  for (const auto& [device, streams] : capture_streams_by_device) {
    for (const std::uint64_t stream : streams) keys.insert(pack_device_stream_key(device, static_cast<std::uint32_t>(stream)));
  }
  return keys;
}

// Whether a task type is NOTIFY_WAIT or MODEL_EXECUTE, by symbol id.
class ControlTaskKinds {
 public:
  static constexpr std::uint8_t kOther = 0;
  static constexpr std::uint8_t kWait = 1;
  static constexpr std::uint8_t kModelExecute = 2;

  explicit ControlTaskKinds(const InternTable<SymbolId>& symbols) : kinds_(symbols.size(), kOther) {
    const TaskTypeSymbolSets sets = collect_task_type_symbol_sets(symbols);
    for (const SymbolId symbol : sets.notify_wait) kinds_[symbol.value] = kWait;
    for (const SymbolId symbol : sets.model_execute) kinds_[symbol.value] = kModelExecute;
  }

  std::uint8_t of(SymbolId task_type) const {
    return task_type.valid() && task_type.value < kinds_.size() ? kinds_[task_type.value] : kOther;
  }

 private:
  std::vector<std::uint8_t> kinds_;
};

// Walks the task table, telling for each task with a trace event the
// timeline of its device (null for a device not cut), whether it ran on a
// capture stream of that device, and its control kind.
template <class Visit>
void walk_tasks(const NativeIr& profile, const std::unordered_map<std::uint32_t, DeviceTimeline*>& timeline_of_device,
                const std::unordered_set<std::uint64_t>& capture_keys, const ControlTaskKinds& kinds, Visit&& visit) {
  // Loaded tasks come grouped by stream: the last stream's answers are reused.
  std::uint64_t last_key = 0;
  bool has_last = false;
  DeviceTimeline* timeline = nullptr;
  bool on_capture_stream = false;
  for (const TaskRow& task : profile.tasks) {
    if (!task.trace_event_id.valid()) continue;
    const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
    const std::uint64_t key = pack_device_stream_key(event.device_id, event.stream_id);
    if (!has_last || key != last_key) {
      const auto it = timeline_of_device.find(event.device_id);
      timeline = it == timeline_of_device.end() ? nullptr : it->second;
      on_capture_stream = timeline != nullptr && capture_keys.contains(key);
      last_key = key;
      has_last = true;
    }
    visit(timeline, on_capture_stream, kinds.of(task.task_type), task, event);
  }
}

// One timeline per device to cut, ascending by device, filled from the task
// table. MODEL_EXECUTE tasks of other devices are only remembered by their
// connection ids, so that their host executions are never given to a device
// being cut.
std::vector<DeviceTimeline> collect_device_timelines(const NativeIr& profile,
                                                     const CaptureStreamsByDevice& capture_streams_by_device,
                                                     std::unordered_set<std::int64_t>& connections_of_other_devices) {
  std::vector<DeviceTimeline> timelines;
  timelines.reserve(capture_streams_by_device.size());
  for (const auto& [device, streams] : capture_streams_by_device) timelines.emplace_back().device_id = device;
  std::sort(timelines.begin(), timelines.end(),
            [](const DeviceTimeline& a, const DeviceTimeline& b) { return a.device_id < b.device_id; });
  std::unordered_map<std::uint32_t, DeviceTimeline*> timeline_of_device;
  for (DeviceTimeline& timeline : timelines) timeline_of_device.emplace(timeline.device_id, &timeline);
  const std::unordered_set<std::uint64_t> keys = capture_stream_keys(capture_streams_by_device);
  const ControlTaskKinds kinds(profile.symbols);
  const auto counts = [](const TraceEventRow& event) { return event.start_ns < event.end_ns; };

  // Counted first, so that each list is written once: on large profiles
  // regrowing the lists costs more than a second read of the tasks.
  std::vector<std::size_t> sizes(3 * timelines.size(), 0);
  walk_tasks(profile, timeline_of_device, keys, kinds,
             [&](DeviceTimeline* timeline, bool on_capture_stream, std::uint8_t kind, const TaskRow&,
                 const TraceEventRow& event) {
               if (timeline == nullptr || !counts(event)) return;
               const std::size_t at = 3 * static_cast<std::size_t>(timeline - timelines.data());
               sizes[at] += on_capture_stream ? 1 : 0;
               sizes[at + 1] += kind == ControlTaskKinds::kWait ? 1 : 0;
               sizes[at + 2] += kind == ControlTaskKinds::kModelExecute ? 1 : 0;
             });
  for (std::size_t t = 0; t < timelines.size(); ++t) {
    timelines[t].capture_pairs.reserve(sizes[3 * t]);
    timelines[t].waits.reserve(sizes[3 * t + 1]);
    timelines[t].model_executes.reserve(sizes[3 * t + 2]);
  }
  walk_tasks(profile, timeline_of_device, keys, kinds,
             [&](DeviceTimeline* timeline, bool on_capture_stream, std::uint8_t kind, const TaskRow& task,
                 const TraceEventRow& event) {
               if (timeline == nullptr) {
                 if (kind == ControlTaskKinds::kModelExecute && task.connection_id >= 0) {
                   connections_of_other_devices.insert(task.connection_id);
                 }
                 return;
               }
               if (!counts(event)) return;
               const TaskPair pair{event.start_ns, event.end_ns, event.stream_id, task.id};
               if (on_capture_stream) timeline->capture_pairs.push_back(pair);
               if (kind == ControlTaskKinds::kWait) timeline->waits.push_back(pair);
               if (kind == ControlTaskKinds::kModelExecute) timeline->model_executes.push_back(pair);
             });
  const PairOrder capture_order(profile, true);
  const PairOrder control_order(profile, false);
  for (DeviceTimeline& t : timelines) {
    std::sort(t.capture_pairs.begin(), t.capture_pairs.end(), capture_order);
    std::sort(t.waits.begin(), t.waits.end(), control_order);
    std::sort(t.model_executes.begin(), t.model_executes.end(), control_order);
  }
  return timelines;
}

// Gives each device the host executions whose connection ids belong to its
// MODEL_EXECUTE tasks. Executions that belong to no MODEL_EXECUTE task of
// any device go to the device being cut when there is only one.
void assign_execute_calls(const NativeIr& profile, std::vector<DeviceTimeline>& timelines,
                          std::span<const GraphExecuteCall> execute_calls,
                          const std::unordered_set<std::int64_t>& connections_of_other_devices) {
  std::unordered_map<std::int64_t, std::vector<std::size_t>> owners;
  for (std::size_t d = 0; d < timelines.size(); ++d) {
    for (const TaskPair& execute : timelines[d].model_executes) {
      const std::int64_t connection = profile.tasks.at(execute.id).connection_id;
      if (connection < 0) continue;
      std::vector<std::size_t>& devices = owners[connection];
      if (devices.empty() || devices.back() != d) devices.push_back(d);
    }
  }
  for (const GraphExecuteCall& call : execute_calls) {
    const auto it = call.connection_id >= 0 ? owners.find(call.connection_id) : owners.end();
    if (it != owners.end()) {
      for (const std::size_t d : it->second) timelines[d].execute_calls.push_back(call);
    } else if (timelines.size() == 1 && !connections_of_other_devices.contains(call.connection_id)) {
      timelines.front().execute_calls.push_back(call);
    }
  }
}

// The executions that start the launch groups: those of the device's
// MODEL_EXECUTE tasks when they form whole groups, else all of them.
std::vector<GraphExecuteCall> select_replay_launches(const NativeIr& profile, const DeviceTimeline& timeline,
                                                     std::uint32_t capture_group_size) {
  if (timeline.model_executes.empty() || capture_group_size == 0) return timeline.execute_calls;
  std::unordered_set<std::int64_t> connections;
  for (const TaskPair& execute : timeline.model_executes) {
    const std::int64_t connection = profile.tasks.at(execute.id).connection_id;
    if (connection >= 0) connections.insert(connection);
  }
  std::vector<GraphExecuteCall> matching;
  for (const GraphExecuteCall& call : timeline.execute_calls) {
    if (connections.contains(call.connection_id)) matching.push_back(call);
  }
  if (matching.size() >= capture_group_size && matching.size() % capture_group_size == 0) return matching;
  return timeline.execute_calls;
}

// Ascending cut times, each later than the one before and the first after
// time 0; empty when they are not.
std::vector<std::int64_t> valid_boundaries(std::vector<std::int64_t> boundaries) {
  std::sort(boundaries.begin(), boundaries.end());
  if (boundaries.empty() || boundaries.front() <= 0) return {};
  if (std::adjacent_find(boundaries.begin(), boundaries.end()) != boundaries.end()) return {};
  return boundaries;
}

// The pairs of a range in one bucket more than there are boundaries: a pair
// goes after every boundary at or before its start. Buckets may be empty.
std::vector<PairRange> split_at_boundaries(const std::vector<TaskPair>& pairs, PairRange range,
                                           const std::vector<std::int64_t>& boundaries) {
  std::vector<PairRange> buckets(boundaries.size() + 1);
  std::size_t b = 0;
  std::size_t bucket_begin = range.begin;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    while (b < boundaries.size() && boundaries[b] <= pairs[i].start_ns) {
      buckets[b++] = {bucket_begin, i};
      bucket_begin = i;
    }
  }
  buckets[b] = {bucket_begin, range.end};
  for (++b; b < buckets.size(); ++b) buckets[b] = {range.end, range.end};
  return buckets;
}

// One unit per group of capture_group_size host executions, cut at the
// start of each group's first execution.
std::vector<PairRange> partition_by_launch_groups(const DeviceTimeline& timeline,
                                                  std::vector<GraphExecuteCall> launches,
                                                  std::uint32_t capture_group_size) {
  const std::size_t count = launches.size();
  if (timeline.capture_pairs.empty() || capture_group_size == 0 || count < capture_group_size ||
      count % capture_group_size != 0 || count / capture_group_size < 2) {
    return {};
  }
  std::sort(launches.begin(), launches.end(), [](const GraphExecuteCall& a, const GraphExecuteCall& b) {
    return std::tie(a.start_ns, a.end_ns, a.connection_id, a.rowid) <
           std::tie(b.start_ns, b.end_ns, b.connection_id, b.rowid);
  });
  std::vector<std::int64_t> boundaries;
  for (std::size_t i = capture_group_size; i < count; i += capture_group_size) boundaries.push_back(launches[i].start_ns);
  boundaries = valid_boundaries(std::move(boundaries));
  if (boundaries.empty()) return {};
  std::vector<PairRange> units;
  for (const PairRange& bucket : split_at_boundaries(timeline.capture_pairs, {0, timeline.capture_pairs.size()}, boundaries)) {
    if (!bucket.empty()) units.push_back(bucket);
  }
  return units;
}

// The starts of the pairs of a sorted list that overlap a window. The cursor
// only moves forward over the windows of one timeline.
std::vector<std::int64_t> pairs_in_window(const std::vector<TaskPair>& pairs, std::size_t& cursor,
                                          std::int64_t window_start, std::int64_t window_end) {
  while (cursor < pairs.size() && pairs[cursor].end_ns < window_start) ++cursor;
  std::vector<std::int64_t> starts;
  for (std::size_t i = cursor; i < pairs.size() && pairs[i].start_ns <= window_end; ++i) {
    if (pairs[i].end_ns >= window_start) starts.push_back(pairs[i].start_ns);
  }
  return starts;
}

// Cut times that share the starts evenly among `count` parts.
std::vector<std::int64_t> even_boundaries(const std::vector<std::int64_t>& starts, std::uint32_t count) {
  if (count < 2 || starts.size() < count) return {};
  const std::size_t step = starts.size() / count;
  std::vector<std::int64_t> boundaries;
  boundaries.reserve(count - 1);
  for (std::size_t k = 1; k < count; ++k) boundaries.push_back(starts[k * step]);
  return valid_boundaries(std::move(boundaries));
}

void split_group_into_units(const std::vector<TaskPair>& pairs, PairRange group, std::uint32_t count,
                            const std::vector<std::int64_t>& execute_starts,
                            const std::vector<std::int64_t>& wait_starts, std::vector<PairRange>& units) {
  if (count == 1 || group.size() == 1) {
    units.push_back(group);
    return;
  }
  std::vector<std::int64_t> boundaries = even_boundaries(execute_starts, count);
  if (boundaries.empty()) boundaries = even_boundaries(wait_starts, count);
  if (boundaries.empty()) {
    units.push_back(group);
    return;
  }
  const std::vector<PairRange> parts = split_at_boundaries(pairs, group, boundaries);
  if (std::any_of(parts.begin(), parts.end(), [](const PairRange& part) { return part.empty(); })) {
    units.push_back(group);
    return;
  }
  units.insert(units.end(), parts.begin(), parts.end());
}

// Groups of capture pairs separated by idle gaps, each split into the
// replays its waits and model executes suggest.
std::vector<PairRange> partition_by_idle_gaps(const DeviceTimeline& timeline, std::uint32_t capture_group_size) {
  const std::vector<TaskPair>& pairs = timeline.capture_pairs;
  std::vector<PairRange> groups;
  std::int64_t latest_end = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const bool after_gap = i > 0 && pairs[i].start_ns > latest_end &&
                           static_cast<std::uint64_t>(pairs[i].start_ns) - static_cast<std::uint64_t>(latest_end) >
                               kIdleGapNs;
    if (i == 0 || after_gap) {
      if (!groups.empty()) groups.back().end = i;
      groups.push_back({i, pairs.size()});
      latest_end = pairs[i].end_ns;
    }
    latest_end = std::max(latest_end, pairs[i].end_ns);
  }

  std::vector<PairRange> units;
  std::size_t wait_cursor = 0;
  std::size_t execute_cursor = 0;
  for (const PairRange& group : groups) {
    const std::int64_t window_start = pairs[group.begin].start_ns;
    std::int64_t window_end = pairs[group.begin].end_ns;
    for (std::size_t i = group.begin; i < group.end; ++i) window_end = std::max(window_end, pairs[i].end_ns);
    const std::vector<std::int64_t> wait_starts = pairs_in_window(timeline.waits, wait_cursor, window_start, window_end);
    const std::vector<std::int64_t> execute_starts =
        pairs_in_window(timeline.model_executes, execute_cursor, window_start, window_end);
    const TaskCountMap counts = {{"MODEL_EXECUTE", static_cast<std::uint32_t>(execute_starts.size())},
                                 {"NOTIFY_WAIT", static_cast<std::uint32_t>(wait_starts.size())}};
    split_group_into_units(pairs, group, replay_unit_count(counts, capture_group_size), execute_starts, wait_starts,
                           units);
  }
  return units;
}

// The stream on which the unit's tasks ran longest; the smallest such stream
// on a tie.
std::uint32_t busiest_stream(std::span<const TaskPair> pairs) {
  std::map<std::uint32_t, std::uint64_t> busy_ns;
  for (const TaskPair& pair : pairs) {
    busy_ns[pair.stream_id] += static_cast<std::uint64_t>(pair.end_ns) - static_cast<std::uint64_t>(pair.start_ns);
  }
  std::uint32_t stream = pairs.front().stream_id;
  std::uint64_t longest = 0;
  for (const auto& [candidate, ns] : busy_ns) {
    if (ns > longest) {
      stream = candidate;
      longest = ns;
    }
  }
  return stream;
}

class ReplayUnitWriter {
 public:
  ReplayUnitWriter(NativeIr& profile, SourceRefId source, std::uint32_t capture_group_size,
                   std::string_view capture_dictionary)
      : profile_(profile), source_(source), capture_group_size_(capture_group_size),
        capture_dictionary_(capture_dictionary), labels_(profile) {}

  void write(const DeviceTimeline& timeline, PairRange range) {
    if (range.empty()) return;
    const std::span<const TaskPair> pairs(timeline.capture_pairs.data() + range.begin, range.size());
    std::int64_t end_ns = pairs.front().end_ns;
    std::vector<const TaskRow*> tasks;
    tasks.reserve(pairs.size());
    for (const TaskPair& pair : pairs) {
      end_ns = std::max(end_ns, pair.end_ns);
      tasks.push_back(&profile_.tasks.at(pair.id));
    }
    const GraphTemplateId graph_template = template_for(
        capture_dictionary_.empty() ? operator_signature_text(labels_, tasks) : std::string(capture_dictionary_));
    const SymbolId label = profile_.symbols.intern("GraphReplayUnit T" + std::to_string(graph_template.value + 1));
    const TraceEventId event = profile_.trace_events.append({
        .source_ref_id = source_,
        .source_row_id = static_cast<std::int64_t>(profile_.replay_units.size()) + 1,
        .device_id = timeline.device_id,
        .stream_id = busiest_stream(pairs),
        .start_ns = pairs.front().start_ns,
        .end_ns = end_ns,
        .raw_name = label,
    });
    profile_.replay_units.append({
        .graph_template_id = graph_template,
        .source_ref_id = source_,
        .launch_trace_event_id = event,
    });
  }

 private:
  GraphTemplateId template_for(std::string text) {
    const auto [it, inserted] = templates_.try_emplace(std::move(text));
    if (inserted) it->second = profile_.graph_templates.append(source_, signature_hash(it->first), capture_group_size_);
    return it->second;
  }

  NativeIr& profile_;
  SourceRefId source_;
  std::uint32_t capture_group_size_;
  std::string_view capture_dictionary_;
  OperatorLabelCache labels_;
  std::unordered_map<std::string, GraphTemplateId> templates_;
};

}  // namespace

void build_graph_replay_units(NativeIr& profile, const CaptureStreamsByDevice& capture_streams_by_device,
                              std::span<const GraphExecuteCall> execute_calls, SourceRefId source_ref_id,
                              std::uint32_t capture_group_size, std::string_view capture_dictionary) {
  std::unordered_set<std::int64_t> connections_of_other_devices;
  std::vector<DeviceTimeline> timelines =
      collect_device_timelines(profile, capture_streams_by_device, connections_of_other_devices);
  assign_execute_calls(profile, timelines, execute_calls, connections_of_other_devices);
  ReplayUnitWriter writer(profile, source_ref_id, capture_group_size, capture_dictionary);
  for (const DeviceTimeline& timeline : timelines) {
    std::vector<PairRange> units;
    if (!timeline.execute_calls.empty()) {
      units = partition_by_launch_groups(timeline, select_replay_launches(profile, timeline, capture_group_size),
                                         capture_group_size);
    }
    if (units.empty()) units = partition_by_idle_gaps(timeline, capture_group_size);
    for (const PairRange& unit : units) writer.write(timeline, unit);
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
