/*
 * Builds the per-event mask of which trace events may be charged to anchors as auxiliary cost.
 * attribute_cost first completes the rule set's signal policy, indexes tasks by event, and marks
 * communication, runtime-call and duplicate events. It then walks every event through a fixed
 * sequence of tests, where the first test that decides wins. TaskRoles supplies task
 * classifications: it reuses precomputed ones when they match the completed policy and builds a
 * classifier only on the first task they lack.
 */
#include "anchors/cost_attribution.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "anchors/device_windows.hpp"
#include "anchors/event_marks.hpp"
#include "anchors/flat_anchors.hpp"

namespace quillmoth {

namespace {

// Marks an event no task names; every slot of index_tasks starts at this value.
constexpr std::uint32_t kNoTask = 0xFFFFFFFFu;

bool in_range(const NativeIr& profile, TraceEventId event) {
  return event.valid() && event.value < profile.trace_events.size();
}

// The task of every event, by TraceEventId; kNoTask for an event no task names.
std::vector<std::uint32_t> index_tasks(const NativeIr& profile) {
  std::vector<std::uint32_t> task_of_event(profile.trace_events.size(), kNoTask);
  for (const TaskRow& task : profile.tasks) {
    if (!in_range(profile, task.trace_event_id)) {
      throw std::invalid_argument("cost attribution: task event is out of range");
    }
    std::uint32_t& slot = task_of_event[task.trace_event_id.value];
    if (slot != kNoTask) throw std::invalid_argument("cost attribution: multiple tasks reference one event");
    // attribute_cost reads the task back as profile.tasks at this id value.
    slot = task.id.value;
  }
  return task_of_event;
}

void mark_communication_events(const NativeIr& profile, EventMarks& marks) {
  for (const CommunicationOpRow& op : profile.communication_ops) {
    if (!in_range(profile, op.trace_event_id)) {
      throw std::invalid_argument("cost attribution: communication event is out of range");
    }
    marks[op.trace_event_id.value] |= kCommunicationEventMark;
  }
}

// The classification of a task under the completed policy: from the anchor
// build's results when they were made under it, else classified here.
class TaskRoles {
 public:
  TaskRoles(const NativeIr& profile, const SignalPolicy& policy, const TaskClassifications* classified)
      : profile_(profile),
        policy_(policy),
        classified_(classified != nullptr && classified->made_under(policy) ? classified : nullptr) {}

  // Excluded from the structure with its cost retained for attribution.
  bool retained_for_attribution(TaskId task) {
    const SignalClassification* known = classified_ != nullptr ? classified_->find(task) : nullptr;
    if (known == nullptr) {
      // The classifier is built on the first task the precomputed results lack and is reused for
      // later misses.
      if (!classifier_) classifier_.emplace(profile_, policy_);
      known = &classifier_->classify(task);
    }
    return known->structural_participation == StructuralParticipation::excluded &&
           known->cost_treatment == CostTreatment::retained_for_attribution;
  }

 private:
  const NativeIr& profile_;
  const SignalPolicy& policy_;
  const TaskClassifications* classified_;
  std::optional<TaskClassifier> classifier_;
};

}  // namespace

bool CostAttributionMask::is_attributed(TraceEventId id) const {
  if (!id.valid() || id.value >= flags_.size()) throw std::out_of_range("cost-attribution event id is out of range");
  return flags_[id.value] != 0;
}

CostAttributionMask attribute_cost(const NativeIr& profile, RulePolicySet rules, const TaskClassifications* classified) {
  // Completion comes first, since the completed policy is what TaskRoles compares precomputed
  // classifications against.
  complete_signal_policy(rules);
  const std::vector<std::uint32_t> task_of_event = index_tasks(profile);
  EventMarks marks(profile.trace_events.size(), 0);
  mark_communication_events(profile, marks);
  const CollectiveWindows collective_windows(profile);
  const ReplayLaunchWindows replay_windows(profile);
  mark_runtime_call_events(profile, marks);
  mark_reconciliation_duplicates(profile, marks);

  // Either replay rule turns on the coverage test; with no launch windows the test is skipped.
  const bool exclude_covered = rules.exclude_replay_covered_tasks || rules.exclude_replay_covered_events;
  const std::vector<SymbolId> excluded_types = excluded_task_type_symbols(profile, rules);
  TaskRoles roles(profile, rules.signal_policy, classified);
  std::vector<std::uint8_t> flags(profile.trace_events.size(), 0);
  for (const TraceEventRow& event : profile.trace_events) {
    const std::uint32_t id = event.id.value;
    if (marks[id] != 0) continue;  // a runtime call's, a duplicate or a communication event
    if (exclude_covered && !replay_windows.empty() && replay_windows.covers(event)) continue;
    // An event with no task is attributed unless an earlier mark or replay coverage rejected it.
    if (task_of_event[id] == kNoTask) {
      flags[id] = 1;
      continue;
    }
    const TaskRow& task = profile.tasks[task_of_event[id]];
    // An excluded task type is attributed before the folding test, so such a task counts even when
    // a communication operation overlaps it.
    if (task.task_type.valid() &&
        std::find(excluded_types.begin(), excluded_types.end(), task.task_type) != excluded_types.end()) {
      flags[id] = 1;
      continue;
    }
    if (rules.fold_communication_tasks &&
        collective_windows.overlaps(event.device_id, task.connection_id, event.start_ns, event.end_ns)) {
      continue;
    }
    // With classify_tasks off, a task event that passed the earlier tests stays at 0.
    if (rules.classify_tasks && roles.retained_for_attribution(task.id)) flags[id] = 1;
  }
  return CostAttributionMask(std::move(flags));
}

}  // namespace quillmoth
