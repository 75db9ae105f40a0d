/*
 * Finds each graph launch's device body: the work tasks of its model that run wholly inside the
 * launch's time span on each of its lanes. Launches are first planned (which streams form the
 * lanes), then the tasks of every planned (device, stream) are indexed once in time order, and
 * each plan scans its lanes' windows from a binary-searched start. Without both task-info tables a
 * window is first checked for tasks that are neither work nor control, which marks the launch as
 * lacking body capability. Bodies with members get a shared replay body template by signature, one
 * body row and member rows in sorted lane order.
 */
#include "ascend/launch_bodies.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ascend/operator_names.hpp"
#include "ascend/replay_body_templates.hpp"
#include "ascend/task_rows.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// One device task on a lane stream, in (start, end, task id) order.
struct LaneTask {
  std::int64_t start_ns;
  std::int64_t end_ns;
  TaskId id;
  // Compared with the launch's model id to keep only tasks of that model.
  std::int64_t model_id;
  SymbolId task_type;
  bool is_work;  // it names an operator or a communication
  bool is_communication;
};

// Total order used both for each lane list and for a body's member list; the task id breaks ties
// so equal spans always sort the same way.
bool lane_task_less(const LaneTask& a, const LaneTask& b) {
  return std::tie(a.start_ns, a.end_ns, a.id.value) < std::tie(b.start_ns, b.end_ns, b.id.value);
}

// The lanes chosen for one launch; captured_stream_set tells whether they came from the captured
// instance's streams or only from the record task's stream.
struct LanePlan {
  const GraphLaunchOccurrenceRow* occurrence;
  std::vector<std::uint64_t> lane_streams;
  bool captured_stream_set;
};

// The distinct captured stream numbers of each instance, ascending.
std::vector<std::vector<std::uint64_t>> streams_by_instance(const NativeIr& profile) {
  // Indexed by instance id value; stream rows with invalid or out-of-range instance ids are
  // dropped.
  std::vector<std::vector<std::uint64_t>> streams(profile.captured_graph_instances.size());
  for (const CapturedGraphStreamRow& row : profile.captured_graph_streams) {
    if (row.captured_graph_instance_id.valid() && row.captured_graph_instance_id.value < streams.size()) {
      streams[row.captured_graph_instance_id.value].push_back(static_cast<std::uint64_t>(row.stream_id));
    }
  }
  for (auto& list : streams) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return streams;
}

// Which streams a launch's body lies on; none when the evidence names no
// consistent lane set.
std::optional<LanePlan> plan_lanes(const NativeIr& profile, const GraphLaunchOccurrenceRow& occurrence,
                                   const std::vector<std::vector<std::uint64_t>>& instance_streams) {
  // The capture stream comes from the matched record task, so a launch without one has no lanes.
  if (!occurrence.capture_stream_id.valid()) return std::nullopt;
  const auto record_stream = static_cast<std::uint64_t>(profile.streams.at(occurrence.capture_stream_id).stream_id);
  const CapturedGraphInstanceId instance = occurrence.captured_graph_instance_id;
  // Without an identified instance the record task's stream is the only lane.
  if (!instance.valid()) return LanePlan{&occurrence, {record_stream}, false};
  if (instance.value >= profile.captured_graph_instances.size()) {
    throw std::invalid_argument("graph launch references invalid captured graph instance");
  }
  const std::vector<std::uint64_t>& streams = instance_streams[instance.value];
  // The collected streams must match the instance's declared stream count after duplicates are
  // removed and must include the record stream; for example rows on streams 4, 4, 7 give [4, 7]
  // and fail a declared count of 3.
  if (streams.empty() || streams.size() != profile.captured_graph_instances.at(instance).captured_stream_count ||
      !std::binary_search(streams.begin(), streams.end(), record_stream)) {
    return std::nullopt;
  }
  return LanePlan{&occurrence, streams, true};
}

std::uint64_t lane_key(const GraphLaunchOccurrenceRow& occurrence, std::uint64_t stream) {
  // The stream number is narrowed to 32 bits to fit the packed key, the same packing
  // index_lane_tasks applies to trace events.
  return pack_device_stream_key(occurrence.device_id, static_cast<std::uint32_t>(stream));
}

// The tasks of the given (device, stream) keys, each list sorted.
std::unordered_map<std::uint64_t, std::vector<LaneTask>> index_lane_tasks(
    const NativeIr& profile, const std::unordered_set<std::uint64_t>& keys) {
  std::unordered_map<std::uint64_t, std::vector<LaneTask>> index;
  // Pre-creating every key gives each wanted lane a list, even an empty one, and lets a map miss
  // mean the stream is not wanted.
  for (const std::uint64_t key : keys) index.try_emplace(key);
  // Loaded tasks come grouped by (device, stream): the last key's list is reused.
  std::uint64_t last_key = 0;
  std::vector<LaneTask>* last_list = nullptr;
  // has_last is needed because 0 is itself a possible packed key.
  bool has_last = false;
  for (const TaskRow& task : profile.tasks) {
    if (!task.trace_event_id.valid()) continue;
    const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
    const std::uint64_t key = pack_device_stream_key(event.device_id, event.stream_id);
    if (!has_last || key != last_key) {
      const auto it = index.find(key);
      last_list = it == index.end() ? nullptr : &it->second;
      last_key = key;
      has_last = true;
    }
    // Tasks of unwanted streams are skipped; the null list is cached too, so a run of them costs
    // no lookups.
    if (last_list == nullptr) continue;
    const bool is_work = task.op_name.valid() || task.op_type.valid() || task.comm_name.valid();
    last_list->push_back({event.start_ns, event.end_ns, task.id, task.model_id, task.task_type, is_work,
                          is_communication_task(task)});
  }
  for (auto& [key, tasks] : index) {
    // Sorting only when out of order keeps an already-ordered load linear; for_each_task_in_window
    // relies on this order.
    if (!std::is_sorted(tasks.begin(), tasks.end(), lane_task_less)) std::sort(tasks.begin(), tasks.end(), lane_task_less);
  }
  return index;
}

// Whether a task type is one of the control tasks a launch window may hold,
// decided once per symbol.
class ControlTaskTypes {
 public:
  explicit ControlTaskTypes(const NativeIr& profile) : profile_(profile) {}

  // Results are memoized per symbol value as unknown, control or other; the text is upper-cased
  // before the check.
  bool contains(SymbolId task_type) {
    // Invalid symbols are judged as empty text and not cached, since they have no slot.
    if (!task_type.valid()) return is_control_task_type("");
    if (task_type.value >= known_.size()) known_.resize(task_type.value + 1, kUnknown);
    std::uint8_t& known = known_[task_type.value];
    if (known == kUnknown) {
      known = is_control_task_type(to_upper_identifier(symbol_text_or_empty(profile_, task_type))) ? kControl
                                                                                                  : kOther;
    }
    return known == kControl;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kControl = 1;
  static constexpr std::uint8_t kOther = 2;
  const NativeIr& profile_;
  std::vector<std::uint8_t> known_;
};

// The tasks of one lane list that lie in the launch window and belong to the
// launch's model.
template <class Fn>
void for_each_task_in_window(const std::vector<LaneTask>& tasks, const GraphLaunchOccurrenceRow& occurrence,
                             const Fn& fn) {
  // Binary search for the first task starting at or after the launch start; the loop then stops at
  // the first task starting after the launch end, skipping any that end past it.
  auto it = std::partition_point(tasks.begin(), tasks.end(),
                                 [&](const LaneTask& task) { return task.start_ns < occurrence.start_ns; });
  for (; it != tasks.end() && it->start_ns <= occurrence.end_ns; ++it) {
    if (it->end_ns > occurrence.end_ns) continue;
    if (occurrence.model_id >= 0 && it->model_id != occurrence.model_id) continue;
    // A callback returning false ends the scan early.
    if (!fn(*it)) return;
  }
}

// The launch's own MODEL_EXECUTE, NOTIFY_WAIT and NOTIFY_RECORD tasks may lie in its window and do
// not count against it.
bool is_own_launch_task(const GraphLaunchOccurrenceRow& occurrence, TaskId task) {
  return task == occurrence.model_execute_task_id || task == occurrence.notify_wait_task_id ||
         task == occurrence.notify_record_task_id;
}

}  // namespace

LaunchesWithoutBodyCapability build_aclgraph_launch_bodies(NativeIr& profile, bool has_compute_task_info,
                                                           bool has_communication_task_info) {
  LaunchesWithoutBodyCapability without_capability;
  if (profile.graph_launch_occurrences.empty()) return without_capability;

  const std::vector<std::vector<std::uint64_t>> instance_streams = streams_by_instance(profile);
  std::vector<LanePlan> plans;
  std::unordered_set<std::uint64_t> lane_keys;
  for (const GraphLaunchOccurrenceRow& occurrence : profile.graph_launch_occurrences) {
    // A record with a connection id but no instance is marked here even though it still gets a
    // single-lane plan and may get a body below.
    if (occurrence.record_connection_id >= 0 && !occurrence.captured_graph_instance_id.valid()) {
      without_capability.insert(occurrence.id);
    }
    std::optional<LanePlan> plan = plan_lanes(profile, occurrence, instance_streams);
    if (!plan) continue;
    // Keys of all plans are gathered first so the task table is scanned only once.
    for (const std::uint64_t stream : plan->lane_streams) lane_keys.insert(lane_key(occurrence, stream));
    plans.push_back(std::move(*plan));
  }
  const auto index = index_lane_tasks(profile, lane_keys);
  // Each work task usually belongs to one body: room for them all saves regrowing the member table.
  std::size_t work_tasks = 0;
  for (const auto& [key, tasks] : index) {
    for (const LaneTask& task : tasks) work_tasks += task.is_work ? 1 : 0;
  }
  profile.graph_launch_body_members.reserve(profile.graph_launch_body_members.size() + work_tasks);
  profile.graph_launch_bodies.reserve(profile.graph_launch_bodies.size() + plans.size());
  static const std::vector<LaneTask> kNoTasks;
  const auto lane_tasks = [&](std::uint64_t key) -> const std::vector<LaneTask>& {
    const auto it = index.find(key);
    return it == index.end() ? kNoTasks : it->second;
  };

  // With both task-info tables every operator task is known as work; without
  // them a window must show that it holds nothing unexplained.
  const bool check_capability = !(has_compute_task_info && has_communication_task_info);
  ControlTaskTypes control_types(profile);
  ReplayBodyTemplateCache templates;
  // Member pointers point into index's lists, which are not modified after this point, so they
  // stay valid for the whole loop.
  for (const LanePlan& plan : plans) {
    const GraphLaunchOccurrenceRow& occurrence = *plan.occurrence;
    bool capable = true;
    std::vector<BodyLane> lanes;
    std::vector<const LaneTask*> members;
    for (const std::uint64_t stream : plan.lane_streams) {
      const std::vector<LaneTask>& tasks = lane_tasks(lane_key(occurrence, stream));
      if (check_capability) {
        for_each_task_in_window(tasks, occurrence, [&](const LaneTask& task) {
          if (is_own_launch_task(occurrence, task.id) || task.is_work) return true;
          // An unexplained task ends the window scan, and capable stays false for the launch.
          capable = control_types.contains(task.task_type);
          return capable;
        });
        if (!capable) break;  // no body; the remaining lanes cannot change that
      }
      BodyLane& lane = lanes.emplace_back();
      lane.stream_key = stream;
      // Work tasks are taken in list order, by start, so each lane's members and their task
      // ordinals follow time.
      for_each_task_in_window(tasks, occurrence, [&](const LaneTask& task) {
        if (!task.is_work) return true;
        lane.members.push_back(task.id);
        members.push_back(&task);
        return true;
      });
      LaneTexts texts = lane_texts(profile, lane.members);
      lane.signature_text = std::move(texts.signature_text);
      lane.label_text = std::move(texts.label_text);
    }
    // A launch may already be in the set from the connection-id check; the set keeps one entry.
    if (!capable) {
      without_capability.insert(occurrence.id);
      continue;
    }
    // A launch with no work tasks gets no body and is not marked as lacking capability.
    if (members.empty()) continue;

    // Lanes are ordered by compare_lanes before the signature is built, so equal bodies give equal
    // signatures and lane ordinals follow this order; members are ordered by time so front and
    // back are the first and last task.
    std::sort(lanes.begin(), lanes.end(), compare_lanes);
    std::sort(members.begin(), members.end(),
              [](const LaneTask* a, const LaneTask* b) { return lane_task_less(*a, *b); });
    std::uint32_t communication_count = 0;
    for (const LaneTask* member : members) communication_count += member->is_communication ? 1 : 0;
    const auto member_count = static_cast<std::uint32_t>(members.size());
    const auto lane_count = static_cast<std::uint32_t>(lanes.size());
    // The shape takes its source ref from the earliest member; the compute count is all members
    // minus communications.
    const ReplayBodyShape shape{profile.tasks.at(members.front()->id).source_ref_id,
                                member_count - communication_count, communication_count, lane_count,
                                plan.captured_stream_set ? LaneBasis::captured_stream_set : LaneBasis::model_stream};
    const ReplayBodyTemplateId body_template =
        replay_body_template_for(profile, templates, body_signature_text(lanes, plan.captured_stream_set),
                                 body_label_text(lanes), shape);
    const GraphLaunchBodyId body = profile.graph_launch_bodies.append({
        .graph_launch_occurrence_id = occurrence.id,
        .replay_body_template_id = body_template,
        .first_task_id = members.front()->id,
        .last_task_id = members.back()->id,
        .compute_member_count = shape.compute_member_count,
        .communication_member_count = communication_count,
        .data_move_member_count = 0,
        .lane_count = lane_count,
    });
    // Rows go lane by lane in sorted lane order, tasks in start order within each lane.
    for (std::uint32_t lane_ordinal = 0; lane_ordinal < lanes.size(); ++lane_ordinal) {
      const std::vector<TaskId>& lane_members = lanes[lane_ordinal].members;
      for (std::uint32_t task_ordinal = 0; task_ordinal < lane_members.size(); ++task_ordinal) {
        const TaskId task = lane_members[task_ordinal];
        // Work kind is read again from the task row; it uses the same is_communication_task test
        // as LaneTask.
        const WorkKind work_kind =
            is_communication_task(profile.tasks.at(task)) ? WorkKind::communication : WorkKind::compute;
        profile.graph_launch_body_members.append({
            .graph_launch_body_id = body,
            .task_id = task,
            .lane_ordinal = lane_ordinal,
            .task_ordinal = task_ordinal,
            .work_kind = work_kind,
            .graph_node_id = -1,
            .original_graph_node_id = -1,
        });
      }
    }
  }
  return without_capability;
}

}  // namespace quillmoth::ascend_sqlite_detail
