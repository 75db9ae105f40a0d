/*
 * Turns each MODEL_EXECUTE device task into one graph launch occurrence row, after matching it
 * with its host execute call, the NOTIFY_WAIT that ends it and the NOTIFY_RECORD that released
 * that wait. Tasks are first sorted into the three classes by task type symbol, each list in time
 * order. Host calls and waits are matched launch by launch in that order, earlier launches
 * claiming waits first; records are matched afterwards in one pass over all launches that got a
 * wait. The record then decides the captured graph instance, model id and capture stream, and the
 * occurrence spans from the launch start to the latest end of its tasks.
 */
#include "ascend/launch_occurrences.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ascend/operator_names.hpp"
#include "model/hash_combine.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// A record task ends this close to the end of the wait it releases.
constexpr std::uint64_t kAdjacentNotifyNs = 10000;

// kOtherTask is 0, the default fill of the per-symbol class table.
enum TaskClass : std::uint8_t { kOtherTask, kModelExecute, kNotifyWait, kNotifyRecord };

// The fields of a launch task and its trace event that the matching reads.
struct LaunchTask {
  TaskId id;
  SourceRefId source_ref_id;
  std::uint32_t device_id;
  std::uint32_t stream_id;
  std::int64_t start_ns;
  std::int64_t end_ns;
  std::int64_t connection_id;
  std::int64_t model_id;
};

// Start comes first, so each sorted list is in start order, which WaitIndex's binary search relies
// on.
bool launch_task_less(const LaunchTask& a, const LaunchTask& b) {
  return std::tie(a.start_ns, a.end_ns, a.device_id, a.id.value) <
         std::tie(b.start_ns, b.end_ns, b.device_id, b.id.value);
}

// The absolute difference is taken in unsigned arithmetic so it cannot overflow: distance(5, -3)
// subtracts the wrapped -3 from 5 and yields 8, and the full int64 range fits in uint64.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Clamps instead of overflowing, so the 10 us window around a wait end near the int64 limits stays
// well formed.
std::int64_t saturating_add(std::int64_t value, std::int64_t delta) {
  if (delta > 0 && value > std::numeric_limits<std::int64_t>::max() - delta) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (delta < 0 && value < std::numeric_limits<std::int64_t>::min() - delta) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return value + delta;
}

struct ClassifiedTasks {
  std::vector<LaunchTask> executes;
  std::vector<LaunchTask> waits;
  std::vector<LaunchTask> records;
};

ClassifiedTasks classify_launch_tasks(const NativeIr& profile) {
  const TaskTypeSymbolSets sets = collect_task_type_symbol_sets(profile.symbols);
  // One class per symbol, so that each task costs one array read.
  std::vector<std::uint8_t> class_of_symbol(profile.symbols.size(), kOtherTask);
  // A symbol in several sets takes the first class checked: model execute, then wait, then record.
  for (std::uint32_t value = 0; value < class_of_symbol.size(); ++value) {
    const SymbolId symbol{value};
    if (symbol_in_class(sets.model_execute, symbol)) {
      class_of_symbol[value] = kModelExecute;
    } else if (symbol_in_class(sets.notify_wait, symbol)) {
      class_of_symbol[value] = kNotifyWait;
    } else if (symbol_in_class(sets.notify_record, symbol)) {
      class_of_symbol[value] = kNotifyRecord;
    }
  }
  ClassifiedTasks classified;
  for (const TaskRow& task : profile.tasks) {
    // Tasks without a trace event have no time or stream and cannot take part in matching; types
    // past the symbol table are skipped too.
    if (!task.trace_event_id.valid() || !task.task_type.valid() || task.task_type.value >= class_of_symbol.size()) {
      continue;
    }
    const std::uint8_t task_class = class_of_symbol[task.task_type.value];
    if (task_class == kOtherTask) continue;
    const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
    const LaunchTask launch_task{task.id,         task.source_ref_id, event.device_id,    event.stream_id,
                                 event.start_ns,  event.end_ns,       task.connection_id, task.model_id};
    if (task_class == kModelExecute) classified.executes.push_back(launch_task);
    if (task_class == kNotifyWait) classified.waits.push_back(launch_task);
    if (task_class == kNotifyRecord) classified.records.push_back(launch_task);
  }
  std::sort(classified.executes.begin(), classified.executes.end(), launch_task_less);
  std::sort(classified.waits.begin(), classified.waits.end(), launch_task_less);
  std::sort(classified.records.begin(), classified.records.end(), launch_task_less);
  return classified;
}

// The host call of a MODEL_EXECUTE task: among the calls of its connection
// id, the one whose end is nearest the task's start, the first on a tie.
class HostCallIndex {
 public:
  explicit HostCallIndex(const std::vector<GraphExecuteCall>& calls) : calls_(calls) {
    for (std::uint32_t i = 0; i < calls.size(); ++i) {
      // A NULL connection id reads as -1: it matches nothing, not a task whose id really is 0.
      if (calls[i].connection_id >= 0) by_connection_[calls[i].connection_id].push_back(i);
    }
  }

  const GraphExecuteCall* match(const LaunchTask& execute) const {
    // Tasks with a negative connection id never get a host call.
    if (execute.connection_id < 0) return nullptr;
    const auto it = by_connection_.find(execute.connection_id);
    if (it == by_connection_.end()) return nullptr;
    const GraphExecuteCall* best = nullptr;
    std::uint64_t best_distance = 0;
    for (const std::uint32_t i : it->second) {
      // The call's end is compared with the task's start in either direction, so a call ending
      // after the task started can still be chosen.
      const std::uint64_t d = distance(calls_[i].end_ns, execute.start_ns);
      if (best == nullptr || d < best_distance) {
        best = &calls_[i];
        best_distance = d;
      }
    }
    return best;
  }

 private:
  // Held by reference: the pointers match returns point into this vector, so it must outlive their
  // use.
  const std::vector<GraphExecuteCall>& calls_;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> by_connection_;
};

// The NOTIFY_WAIT tasks by (device, stream, connection id), each group in
// wait-list order, so by start. A wait closes at most one launch.
class WaitIndex {
 public:
  // Waits are grouped in the order of the sorted wait list, so each group's members ascend by
  // start.
  explicit WaitIndex(const std::vector<LaunchTask>& waits) : waits_(waits), taken_(waits.size(), false) {
    for (std::uint32_t i = 0; i < waits.size(); ++i) {
      const auto [it, inserted] = group_of_key_.try_emplace(key_of(waits[i]), groups_.size());
      if (inserted) groups_.emplace_back();
      groups_[it->second].members.push_back(i);
    }
    for (Group& group : groups_) {
      // One extra slot past the last member is its own root and stands for no untaken wait; every
      // other slot starts pointing at itself.
      group.next_untaken.resize(group.members.size() + 1);
      std::iota(group.next_untaken.begin(), group.next_untaken.end(), 0u);
    }
  }

  // Takes the untaken wait of the launch's stream and connection that starts
  // at or after the launch ends and nearest the launch's start (the lowest
  // index on a tie); -1 when there is none.
  std::int64_t take_for(const LaunchTask& execute) {
    const auto found = group_of_key_.find(key_of(execute));
    if (found == group_of_key_.end()) return -1;
    Group& group = groups_[found->second];
    const auto start_at_least = [&](std::int64_t bound) {
      return static_cast<std::uint32_t>(
          std::partition_point(group.members.begin(), group.members.end(),
                               [&](std::uint32_t w) { return waits_[w].start_ns < bound; }) -
          group.members.begin());
    };
    // When the launch's end is not before its start, every wait at or after its end also starts
    // after its start, so the earliest untaken one is the nearest.
    const std::uint32_t first = start_at_least(execute.end_ns);
    std::uint32_t chosen = first_untaken(group, first);
    if (execute.end_ns < execute.start_ns) {
      // The candidates that start before the launch does lie on both sides
      // of its start: the latest of them may be nearer than the first after it.
      const std::uint32_t after = first_untaken(group, start_at_least(execute.start_ns));
      chosen = after;
      std::uint32_t before = static_cast<std::uint32_t>(group.members.size());
      // Walks back from the last wait starting before the launch start to the first starting at or
      // after its end, keeping the latest untaken start and, among waits sharing it, the lowest
      // index. Example: start 100, end 90, waits at 95, 95, 110 give before = 0 (distance 5) and
      // after = 2 (distance 10), so wait 0 is taken.
      for (std::uint32_t p = start_at_least(execute.start_ns); p > first; --p) {
        const std::uint32_t q = p - 1;
        if (taken_[group.members[q]]) continue;
        if (before != group.members.size() &&
            waits_[group.members[q]].start_ns != waits_[group.members[before]].start_ns) {
          break;
        }
        before = q;
      }
      // On equal distance the wait before the start wins.
      if (before != group.members.size() &&
          (after == group.members.size() ||
           distance(waits_[group.members[before]].start_ns, execute.start_ns) <=
               distance(waits_[group.members[after]].start_ns, execute.start_ns))) {
        chosen = before;
      }
    }
    if (chosen == group.members.size()) return -1;
    const std::uint32_t wait = group.members[chosen];
    taken_[wait] = true;
    // Linking the taken position to its successor lets later first_untaken calls skip it.
    group.next_untaken[chosen] = chosen + 1;
    return wait;
  }

 private:
  struct Key {
    std::uint32_t device_id;
    std::uint32_t stream_id;
    std::int64_t connection_id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return hash_fields(key.device_id, key.stream_id, key.connection_id);
    }
  };
  struct Group {
    std::vector<std::uint32_t> members;       // wait indices
    std::vector<std::uint32_t> next_untaken;  // position links past taken waits
  };

  static Key key_of(const LaunchTask& task) { return {task.device_id, task.stream_id, task.connection_id}; }

  // The first position at or after `p` whose wait is not taken.
  static std::uint32_t first_untaken(Group& group, std::uint32_t p) {
    // Finds the root by following links, then points every visited slot straight at it, so
    // repeated skips stay short.
    std::uint32_t root = p;
    while (group.next_untaken[root] != root) root = group.next_untaken[root];
    while (group.next_untaken[p] != root) {
      const std::uint32_t next = group.next_untaken[p];
      group.next_untaken[p] = root;
      p = next;
    }
    return root;
  }

  const std::vector<LaunchTask>& waits_;
  std::vector<bool> taken_;
  std::unordered_map<Key, std::size_t, KeyHash> group_of_key_;
  std::vector<Group> groups_;
};

struct LaunchMatch {
  const GraphExecuteCall* host_call = nullptr;
  std::int64_t wait = -1;    // index into the wait list
  std::int64_t record = -1;  // index into the record list
  // Stays unmatched unless match_records finds a record.
  HostMatchPolicy record_match = HostMatchPolicy::unmatched;
};

bool passes_capture_filter(const LaunchTask& record, const CapturedGraphLookup& captured) {
  // An empty lookup accepts every record.
  if (captured.empty()) return true;
  // With a lookup, a record can be matched only when it is tied to a captured instance by (device,
  // model id) or by (device, stream) with a valid instance.
  if (record.model_id >= 0 && captured.instances_by_model.contains({record.device_id, record.model_id})) return true;
  const auto it = captured.instances_by_stream.find({record.device_id, std::uint64_t{record.stream_id}});
  return it != captured.instances_by_stream.end() && it->second.valid();
}

// Gives each launch with a wait the record task that released it: first
// the pairs whose ends lie within 10 us, nearest first; then, per device,
// the unmatched launches and records in order when their counts agree.
void match_records(const ClassifiedTasks& tasks, const CapturedGraphLookup& captured,
                   std::vector<LaunchMatch>& matches) {
  std::vector<bool> matchable(tasks.records.size());
  // Pairs of (end, record index) per device, sorted so records near a wait end are found by binary
  // search.
  std::map<std::uint32_t, std::vector<std::pair<std::int64_t, std::uint32_t>>> record_ends_by_device;
  for (std::uint32_t j = 0; j < tasks.records.size(); ++j) {
    matchable[j] = passes_capture_filter(tasks.records[j], captured);
    if (matchable[j]) record_ends_by_device[tasks.records[j].device_id].emplace_back(tasks.records[j].end_ns, j);
  }
  for (auto& [device, ends] : record_ends_by_device) std::sort(ends.begin(), ends.end());

  struct Candidate {
    std::uint64_t distance;
    std::uint32_t launch;
    std::uint32_t record;
  };
  std::vector<Candidate> candidates;
  for (std::uint32_t i = 0; i < matches.size(); ++i) {
    // Only launches that got a wait can get a record, so a matched record always comes with a
    // wait.
    if (matches[i].wait < 0) continue;
    const auto device = record_ends_by_device.find(tasks.executes[i].device_id);
    if (device == record_ends_by_device.end()) continue;
    const std::int64_t wait_end = tasks.waits[static_cast<std::size_t>(matches[i].wait)].end_ns;
    const auto& ends = device->second;
    // For a wait ending at 50000 ns the window covers record ends 40000 through 60000.
    const std::int64_t low = saturating_add(wait_end, -static_cast<std::int64_t>(kAdjacentNotifyNs));
    const std::int64_t high = saturating_add(wait_end, static_cast<std::int64_t>(kAdjacentNotifyNs));
    for (auto it = std::lower_bound(ends.begin(), ends.end(), std::pair(low, std::uint32_t{0}));
         it != ends.end() && it->first <= high; ++it) {
      const std::uint64_t d = distance(wait_end, it->first);
      if (d <= kAdjacentNotifyNs) candidates.push_back({d, i, it->second});
    }
  }
  // Global nearest-first greedy: the closest pair claims both sides, and ties go to the lower
  // launch index, then the lower record index.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.distance, a.launch, a.record) < std::tie(b.distance, b.launch, b.record);
  });
  std::vector<bool> record_taken(tasks.records.size(), false);
  for (const Candidate& candidate : candidates) {
    LaunchMatch& match = matches[candidate.launch];
    if (match.record >= 0 || record_taken[candidate.record]) continue;
    match.record = candidate.record;
    match.record_match = HostMatchPolicy::notify_completion_adjacent;
    record_taken[candidate.record] = true;
  }

  std::map<std::uint32_t, std::vector<std::uint32_t>> open_launches_by_device;
  for (std::uint32_t i = 0; i < matches.size(); ++i) {
    // Open launches are listed in execute order and open records in sorted record order, so the
    // fallback pairs them by rank.
    if (matches[i].wait >= 0 && matches[i].record < 0) open_launches_by_device[tasks.executes[i].device_id].push_back(i);
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> open_records_by_device;
  for (std::uint32_t j = 0; j < tasks.records.size(); ++j) {
    if (matchable[j] && !record_taken[j]) open_records_by_device[tasks.records[j].device_id].push_back(j);
  }
  for (const auto& [device, launches] : open_launches_by_device) {
    const auto records = open_records_by_device.find(device);
    // Pairs form only when counts agree exactly: 3 open launches and 3 open records on a device
    // pair first with first and so on, while 3 against 2 leaves all three launches unmatched.
    if (records == open_records_by_device.end() || records->second.size() != launches.size()) continue;
    for (std::size_t k = 0; k < launches.size(); ++k) {
      matches[launches[k]].record = records->second[k];
      matches[launches[k]].record_match = HostMatchPolicy::notify_ordered_fallback;
    }
  }
}

// How long the wait outlasted the record that released it; the difference
// wraps like the profiler's own 64-bit arithmetic instead of overflowing.
std::int64_t notify_gap(const LaunchTask& wait, const LaunchTask& record) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(wait.end_ns) - static_cast<std::uint64_t>(record.end_ns));
}

StreamId cached_stream(const StreamIdCache& streams, std::uint32_t device_id, std::uint32_t stream_id) {
  const auto it = streams.find(pack_device_stream_key(device_id, stream_id));
  // A stream missing from the cache gives an invalid StreamId.
  return it == streams.end() ? StreamId() : it->second;
}

}  // namespace

void build_aclgraph_launch_occurrences(NativeIr& profile, const StreamIdCache& streams,
                                       const CapturedGraphLookup& captured, const AclGraphCannApiMetadata& metadata,
                                       SourceRefId host_api_source_ref_id) {
  const ClassifiedTasks tasks = classify_launch_tasks(profile);
  // Without MODEL_EXECUTE tasks nothing is appended.
  if (tasks.executes.empty()) return;

  const HostCallIndex host_calls(metadata.execute_calls);
  WaitIndex waits(tasks.waits);
  std::vector<LaunchMatch> matches(tasks.executes.size());
  // Matching runs in execute order, so an earlier launch takes a contested wait before a later
  // one.
  for (std::size_t i = 0; i < tasks.executes.size(); ++i) {
    matches[i].host_call = host_calls.match(tasks.executes[i]);
    matches[i].wait = waits.take_for(tasks.executes[i]);
  }
  match_records(tasks, captured, matches);

  profile.graph_launch_occurrences.reserve(profile.graph_launch_occurrences.size() + tasks.executes.size());
  for (std::size_t i = 0; i < tasks.executes.size(); ++i) {
    const LaunchTask& execute = tasks.executes[i];
    const LaunchMatch& match = matches[i];
    const LaunchTask* wait = match.wait >= 0 ? &tasks.waits[static_cast<std::size_t>(match.wait)] : nullptr;
    const LaunchTask* record = match.record >= 0 ? &tasks.records[static_cast<std::size_t>(match.record)] : nullptr;

    CapturedGraphInstanceId instance;
    IdentityAssociation association = IdentityAssociation::none;
    if (record != nullptr) {
      // The record's model id is tried first; the stream lookup runs only when that gives no
      // instance.
      if (record->model_id >= 0) {
        const auto it = captured.instances_by_model.find({record->device_id, record->model_id});
        if (it != captured.instances_by_model.end()) {
          instance = it->second;
          association = IdentityAssociation::record_model_id;
        }
      }
      if (!instance.valid()) {
        const auto it = captured.instances_by_stream.find({record->device_id, std::uint64_t{record->stream_id}});
        if (it != captured.instances_by_stream.end()) {
          instance = it->second;
          // A stream entry may hold an invalid instance id; the instance then stays invalid and
          // the association stays none.
          if (instance.valid()) association = IdentityAssociation::record_model_stream;
        }
      }
    }

    // The occurrence end is the latest of the execute, wait and record ends, so the window
    // build_aclgraph_launch_bodies scans covers the whole launch.
    std::int64_t end_ns = execute.end_ns;
    if (wait != nullptr) end_ns = std::max(end_ns, wait->end_ns);
    if (record != nullptr) end_ns = std::max(end_ns, record->end_ns);
    // The model id and capture stream come from the record, not the execute task; notify_gap
    // dereferences wait only when a record exists, which match_records grants only to launches
    // with a wait.
    profile.graph_launch_occurrences.append({
        .source_ref_id = execute.source_ref_id,
        .host_api_source_ref_id = host_api_source_ref_id,
        .device_id = execute.device_id,
        .host_api_source_row_id = match.host_call != nullptr ? match.host_call->rowid : std::int64_t{-1},
        .correlation_id = execute.connection_id,
        .record_connection_id = record != nullptr ? record->connection_id : std::int64_t{-1},
        .model_id = record != nullptr ? record->model_id : std::int64_t{-1},
        .launch_stream_id = cached_stream(streams, execute.device_id, execute.stream_id),
        .capture_stream_id =
            record != nullptr ? cached_stream(streams, record->device_id, record->stream_id) : StreamId(),
        .captured_graph_instance_id = instance,
        .model_execute_task_id = execute.id,
        .notify_wait_task_id = wait != nullptr ? wait->id : TaskId(),
        .notify_record_task_id = record != nullptr ? record->id : TaskId(),
        .start_ns = execute.start_ns,
        .end_ns = end_ns,
        .notify_gap_ns = record != nullptr ? notify_gap(*wait, *record) : std::int64_t{-1},
        .host_match_policy = match.record_match,
        .identity_association = association,
    });
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
