#include "rules/event_reconciliation.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/provider_family.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kAnyFamily = "any";

// The provider family a reconciliation rule's scope is matched against; a
// kind that names Ascend is Ascend's whatever else it names.
std::string_view reconciliation_family_of_kind(std::string_view kind) {
  static constexpr ProviderFamily kTestOrder[] = {ProviderFamily::ascend, ProviderFamily::cuda,
                                                  ProviderFamily::hygon};
  return first_family_named_by_kind(kind, kTestOrder);
}

std::string_view reconciliation_family_of_source(const NativeIr& profile, SourceRefId source_ref_id) {
  if (!source_ref_id.valid() || source_ref_id.value >= profile.source_refs.size()) return kAnyFamily;
  return reconciliation_family_of_kind(profile.source_refs[source_ref_id.value].source_kind);
}

bool scope_admits(std::string_view scope, std::string_view family) { return scope == kAnyFamily || scope == family; }

// The provider family of every source reference, found once per call.
class SourceFamilies {
 public:
  explicit SourceFamilies(const NativeIr& profile) {
    families_.reserve(profile.source_refs.size());
    for (const SourceRefRow& row : profile.source_refs) {
      families_.push_back(reconciliation_family_of_kind(row.source_kind));
    }
  }
  std::string_view of(SourceRefId id) const {
    return id.valid() && id.value < families_.size() ? families_[id.value] : kAnyFamily;
  }
  bool admits(const EventReconciliationRule& rule, SourceRefId id) const {
    return scope_admits(rule.provider_scope, of(id));
  }

 private:
  std::vector<std::string_view> families_;
};

// Length of [lo, hi] for hi >= lo; exact for every pair of 64-bit times.
std::uint64_t span_length(std::int64_t lo, std::int64_t hi) {
  return static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

bool has_trace_event(const NativeIr& profile, TraceEventId id) {
  return id.valid() && id.value < profile.trace_events.size();
}

bool has_operator_fields(const TaskRow& task) {
  return task.op_name.valid() || task.op_type.valid() || task.compute_task_type.valid() || task.comm_name.valid();
}

// A present name must be a symbol of the profile: fails with the symbol
// table's out-of-range error otherwise, without reading any text.
void require_symbol(const NativeIr& profile, SymbolId id) {
  if (id.valid() && id.value >= profile.symbols.size()) profile.symbols.at(id);
}

// The replay units whose launch event contains an event on the same device,
// per device, found by a search on launch start rather than a scan of every
// unit. Built on first use, so a profile whose decisions never need it never
// reads the launch events.
class ReplayMembershipIndex {
 public:
  explicit ReplayMembershipIndex(const NativeIr& profile) : profile_(profile) {}

  // Equal lists of containing units (both empty counts as equal).
  bool agree(TraceEventId a, TraceEventId b) {
    build_once();
    if (windows_.empty()) return true;
    units_containing(profile_.trace_events.at(a), units_of_a_);
    units_containing(profile_.trace_events.at(b), units_of_b_);
    return units_of_a_ == units_of_b_;
  }

 private:
  struct Window {
    std::int64_t start;
    std::int64_t end;
    std::uint32_t unit;
  };
  struct DeviceWindows {
    std::vector<Window> by_start;
    std::vector<std::int64_t> max_end_up_to;  // largest end among by_start[0..i]
  };

  void build_once() {
    if (built_) return;
    built_ = true;
    for (const ReplayUnitRow& unit : profile_.replay_units) {
      if (!unit.launch_trace_event_id.valid()) continue;
      const TraceEventRow& launch = profile_.trace_events.at(unit.launch_trace_event_id);
      windows_[launch.device_id].by_start.push_back(Window{launch.start_ns, launch.end_ns, unit.id.value});
    }
    for (auto& [device, windows] : windows_) {
      std::sort(windows.by_start.begin(), windows.by_start.end(),
                [](const Window& a, const Window& b) { return std::tie(a.start, a.unit) < std::tie(b.start, b.unit); });
      windows.max_end_up_to.reserve(windows.by_start.size());
      std::int64_t max_end = std::numeric_limits<std::int64_t>::min();
      for (const Window& window : windows.by_start) {
        max_end = std::max(max_end, window.end);
        windows.max_end_up_to.push_back(max_end);
      }
    }
  }

  // Units in table order whose launch starts at or before the event and ends
  // at or after it: walk back from the last launch starting by the event's
  // start while some launch so far still reaches the event's end.
  void units_containing(const TraceEventRow& event, std::vector<std::uint32_t>& units) const {
    units.clear();
    const auto found = windows_.find(event.device_id);
    if (found == windows_.end()) return;
    const DeviceWindows& windows = found->second;
    std::size_t i =
        static_cast<std::size_t>(std::upper_bound(windows.by_start.begin(), windows.by_start.end(), event.start_ns,
                                                  [](std::int64_t start, const Window& w) { return start < w.start; }) -
                                 windows.by_start.begin());
    while (i > 0 && windows.max_end_up_to[i - 1] >= event.end_ns) {
      --i;
      if (windows.by_start[i].end >= event.end_ns) units.push_back(windows.by_start[i].unit);
    }
    std::sort(units.begin(), units.end());
  }

  const NativeIr& profile_;
  bool built_ = false;
  std::unordered_map<std::uint32_t, DeviceWindows> windows_;
  std::vector<std::uint32_t> units_of_a_;  // reused between calls
  std::vector<std::uint32_t> units_of_b_;
};

// Appends decisions and members with the numbering every typed id shares.
class ResultBuilder {
 public:
  explicit ResultBuilder(EventReconciliationResult& result) : result_(result) {}

  EventReconciliationDecision& add_decision(std::size_t rule_index) {
    if (result_.decisions.size() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::overflow_error("typed id space exhausted");
    }
    EventReconciliationDecision& decision = result_.decisions.emplace_back();
    decision.decision_index = static_cast<std::uint32_t>(result_.decisions.size() - 1);
    decision.rule = EventReconciliationRuleId{static_cast<std::uint32_t>(rule_index)};
    return decision;
  }

  EventReconciliationMember& add_task_member(const EventReconciliationDecision& decision, TaskId task,
                                             TraceEventId event, ReconciliationMemberRole role) {
    EventReconciliationMember& member = result_.members.emplace_back();
    member.decision_index = decision.decision_index;
    member.task_id = task;
    member.event_id = event;
    member.member_role = role;
    return member;
  }

  void add_operation_member(const EventReconciliationDecision& decision, const CommunicationOpRow& op,
                            ReconciliationMemberRole role) {
    EventReconciliationMember& member = result_.members.emplace_back();
    member.decision_index = decision.decision_index;
    member.event_id = op.trace_event_id;
    member.member_role = role;
    member.communication_op_id = op.id;
  }

  EventReconciliationMember& last_member() { return result_.members.back(); }

  void reserve(std::size_t decisions, std::size_t members) {
    result_.decisions.reserve(decisions);
    result_.members.reserve(members);
  }

 private:
  EventReconciliationResult& result_;
};

void set_outcome(EventReconciliationDecision& decision, ReconciliationStatus status, ReconciliationReason reason) {
  decision.status = status;
  decision.reason_code = reason;
}

void set_canonical(EventReconciliationDecision& decision, TaskId task, TraceEventId canonical_event,
                   const TraceEventRow& timing) {
  decision.canonical_task_id = task;
  decision.canonical_event_id = canonical_event;
  decision.envelope_event_id = timing.id;
  decision.canonical_start_ns = timing.start_ns;
  decision.canonical_end_ns = timing.end_ns;
}

// ---- Task pass: envelope and detail of one task recorded twice ----

// What a task is to its rule: the timing envelope (no operator fields, the
// generic context id), the semantic detail (operator fields, the concrete
// context id) or neither.
enum class TaskShape : std::uint8_t { envelope, detail, neither };

TaskShape task_shape(const TaskRow& task, const EventReconciliationRule& rule) {
  const bool has_operator = has_operator_fields(task);
  if (!has_operator && task.context_id == rule.generic_context_id) return TaskShape::envelope;
  if (has_operator && task.context_id == rule.concrete_context_id) return TaskShape::detail;
  return TaskShape::neither;
}

// One task of a task-rule group (48 bytes; a profile has one per task of a
// type some rule names). The key is the group's identity in decision order:
// the rule's rank stands for its id (ranks follow the ids' byte order) and
// the task type is the rule's own, so the key needs no text.
struct TaskGroupEntry {
  std::uint64_t raw_task_id;
  std::int64_t raw_connection_id;
  std::uint32_t rule_rank;
  std::uint32_t source_ref;
  std::uint32_t device;
  std::uint32_t stream;
  std::uint32_t task;
  std::uint32_t event;
  TaskShape shape;

  auto key() const { return std::tie(rule_rank, source_ref, device, stream, raw_task_id, raw_connection_id); }
};

// What both passes read and write.
struct PassContext {
  const NativeIr& profile;
  const EventReconciliationPolicy& policy;
  const SourceFamilies& families;
  ReplayMembershipIndex& replay;
  ResultBuilder& out;
};

// Groups first, so that the result can be sized before any decision is
// made; then decides each group.
struct TaskPass : PassContext {
  std::vector<std::size_t> by_id;       // the task rules in rule-id order
  std::vector<TaskGroupEntry> entries;  // sorted by key, so each group is one run
  std::size_t group_count = 0;

  void group() {
    std::vector<std::size_t> task_rules;
    for (std::size_t i = 0; i < policy.rules.size(); ++i) {
      if (policy.rules[i].source_domain == kReconciliationTaskDomain) task_rules.push_back(i);
    }
    if (task_rules.empty()) return;
    std::vector<std::uint32_t> rank_of_rule(policy.rules.size(), 0);
    by_id = task_rules;
    std::sort(by_id.begin(), by_id.end(),
              [this](std::size_t a, std::size_t b) { return policy.rules[a].rule_id < policy.rules[b].rule_id; });
    for (std::size_t rank = 0; rank < by_id.size(); ++rank)
      rank_of_rule[by_id[rank]] = static_cast<std::uint32_t>(rank);

    entries = group_entries(task_rules, rank_of_rule);
    std::sort(entries.begin(), entries.end(), [](const TaskGroupEntry& a, const TaskGroupEntry& b) {
      return std::tuple_cat(a.key(), std::tie(a.task)) < std::tuple_cat(b.key(), std::tie(b.task));
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || entries[i].key() != entries[i - 1].key()) ++group_count;
    }
  }

  // Decides the groups in key order and releases the entries.
  void decide_groups() {
    for (std::size_t begin = 0; begin < entries.size();) {
      std::size_t end = begin + 1;
      while (end < entries.size() && entries[end].key() == entries[begin].key()) ++end;
      decide(by_id[entries[begin].rule_rank], &entries[begin], end - begin);
      begin = end;
    }
    std::vector<TaskGroupEntry>().swap(entries);
  }

  // The first task rule of each task, decided once per (source, task type).
  // A type that no task rule names is passed over without a lookup: equal
  // texts are one symbol, so the rules' types are a handful of symbol ids.
  std::vector<TaskGroupEntry> group_entries(const std::vector<std::size_t>& task_rules,
                                            const std::vector<std::uint32_t>& rank_of_rule) const {
    constexpr std::size_t kNoRule = std::numeric_limits<std::size_t>::max();
    std::vector<SymbolId> named_types;
    for (std::size_t index : task_rules) {
      if (const SymbolId type = profile.symbols.find(policy.rules[index].task_type); type.valid()) {
        named_types.push_back(type);
      }
    }
    std::unordered_map<std::uint64_t, std::size_t> rule_of_kind;
    std::vector<TaskGroupEntry> entries;
    // At most one entry per task; pages past the last entry are never touched.
    entries.reserve(profile.tasks.size());
    for (const TaskRow& task : profile.tasks) {
      require_symbol(profile, task.task_type);
      if (std::find(named_types.begin(), named_types.end(), task.task_type) == named_types.end()) continue;
      const std::uint64_t kind = (static_cast<std::uint64_t>(task.source_ref_id.value) << 32) | task.task_type.value;
      auto found = rule_of_kind.find(kind);
      if (found == rule_of_kind.end()) {
        const std::string_view type = profile.symbols.at(task.task_type);
        std::size_t chosen = kNoRule;
        for (std::size_t index : task_rules) {
          const EventReconciliationRule& rule = policy.rules[index];
          if (families.admits(rule, task.source_ref_id) && rule.task_type == type) {
            chosen = index;
            break;
          }
        }
        found = rule_of_kind.emplace(kind, chosen).first;
      }
      if (found->second == kNoRule) continue;
      if (!has_trace_event(profile, task.trace_event_id) || task.connection_id < 0) continue;
      const TraceEventRow& event = profile.trace_events[task.trace_event_id.value];
      entries.push_back(TaskGroupEntry{static_cast<std::uint64_t>(task.task_id), task.connection_id,
                                       rank_of_rule[found->second], task.source_ref_id.value, event.device_id,
                                       event.stream_id, task.id.value, task.trace_event_id.value,
                                       task_shape(task, policy.rules[found->second])});
    }
    return entries;
  }

  // One group: its tasks in table order, each with what classifies it.
  void decide(std::size_t rule_index, const TaskGroupEntry* tasks, std::size_t count) {
    const EventReconciliationRule& rule = policy.rules[rule_index];
    EventReconciliationDecision& decision = out.add_decision(rule_index);
    const TaskGroupEntry* envelope = nullptr;
    const TaskGroupEntry* detail = nullptr;
    bool ambiguous = false;
    for (const TaskGroupEntry* task = tasks; task != tasks + count; ++task) {
      if (task->shape == TaskShape::envelope) {
        ambiguous = ambiguous || envelope != nullptr;
        envelope = task;
      } else if (task->shape == TaskShape::detail) {
        ambiguous = ambiguous || detail != nullptr;
        detail = task;
      } else {
        ambiguous = true;
      }
    }
    const auto all_members = [&](ReconciliationStatus status, ReconciliationReason reason,
                                 ReconciliationMemberRole role) {
      set_outcome(decision, status, reason);
      for (const TaskGroupEntry* task = tasks; task != tasks + count; ++task) {
        out.add_task_member(decision, TaskId{task->task}, TraceEventId{task->event}, role);
      }
    };
    if (ambiguous) {
      return all_members(ReconciliationStatus::ambiguous, ReconciliationReason::non_unique_or_incompatible_candidates,
                         ReconciliationMemberRole::conflicting_candidate);
    }
    if (envelope == nullptr) {
      return all_members(ReconciliationStatus::independent, ReconciliationReason::missing_timing_envelope_peer,
                         ReconciliationMemberRole::independent_candidate);
    }
    if (detail == nullptr) {
      return all_members(ReconciliationStatus::independent, ReconciliationReason::missing_semantic_detail_peer,
                         ReconciliationMemberRole::independent_candidate);
    }
    const TraceEventRow& envelope_event = profile.trace_events[envelope->event];
    const TraceEventRow& detail_event = profile.trace_events[detail->event];
    decision.contained_fraction =
        contained_fraction(detail_event.start_ns, detail_event.end_ns, envelope_event.start_ns, envelope_event.end_ns);
    if (decision.contained_fraction < rule.min_contained_fraction) {
      return all_members(ReconciliationStatus::conflict, ReconciliationReason::insufficient_interval_containment,
                         ReconciliationMemberRole::conflicting_candidate);
    }
    if (!replay.agree(detail_event.id, envelope_event.id)) {
      return all_members(ReconciliationStatus::conflict, ReconciliationReason::protected_replay_membership_mismatch,
                         ReconciliationMemberRole::conflicting_candidate);
    }
    set_outcome(decision, ReconciliationStatus::reconciled,
                ReconciliationReason::unique_identity_pair_with_contained_detail);
    set_canonical(decision, TaskId{detail->task}, detail_event.id, envelope_event);
    EventReconciliationMember& timing = out.add_task_member(decision, TaskId{envelope->task}, envelope_event.id,
                                                            ReconciliationMemberRole::timing_envelope);
    timing.contributes_timing = true;
    timing.contributes_cost = true;
    out.add_task_member(decision, TaskId{detail->task}, detail_event.id, ReconciliationMemberRole::semantic_detail)
        .contributes_symbol = true;
  }
};

// ---- Communication pass: an operation reported inside a device task ----

struct IntervalItem {
  std::uint32_t device;
  std::int64_t start;
  std::int64_t end;
  std::uint32_t order;  // position among the rule's candidate tasks or claimed operations
};

bool by_device_and_start(const IntervalItem& a, const IntervalItem& b) {
  return std::tie(a.device, a.start, a.order) < std::tie(b.device, b.start, b.order);
}

struct Pairing {
  std::uint32_t operation;  // order among the claimed operations
  std::uint32_t task;       // order among the candidate tasks
};

// Every (operation, task) on one device whose intervals overlap or touch
// (task start <= operation end and operation start <= task end), found by a
// sweep over both lists sorted by start: the tasks already started when an
// operation starts and still running, plus the tasks that start inside it.
void pair_overlapping_on_device(const IntervalItem* tasks, std::size_t task_count, const IntervalItem* ops,
                                std::size_t op_count, std::vector<Pairing>& pairings) {
  std::set<std::pair<std::int64_t, std::size_t>> running;  // (end, index into tasks)
  std::size_t next_task = 0;
  for (std::size_t o = 0; o < op_count; ++o) {
    const IntervalItem& op = ops[o];
    while (next_task < task_count && tasks[next_task].start <= op.start) {
      running.emplace(tasks[next_task].end, next_task);
      ++next_task;
    }
    while (!running.empty() && running.begin()->first < op.start) running.erase(running.begin());
    for (const auto& [end, index] : running) {
      if (tasks[index].start <= op.end) pairings.push_back(Pairing{op.order, tasks[index].order});
    }
    for (std::size_t t = next_task; t < task_count && tasks[t].start <= op.end; ++t) {
      if (tasks[t].end >= op.start) pairings.push_back(Pairing{op.order, tasks[t].order});
    }
  }
}

struct CommunicationPass : PassContext {
  std::vector<bool> claimed;
  std::unordered_map<std::uint32_t, std::vector<const TaskRow*>> tasks_of_op_type;

  void run() {
    std::vector<std::size_t> rules;
    for (std::size_t i = 0; i < policy.rules.size(); ++i) {
      if (policy.rules[i].source_domain == kReconciliationCommunicationDomain) rules.push_back(i);
    }
    if (rules.empty()) return;
    claimed.assign(profile.communication_ops.size(), false);
    collect_tasks_of_op_types(rules);
    for (const std::size_t rule : rules) run_rule(rule);
  }

  // The tasks, in table order, of each op type a rule names, in one pass
  // over the tasks; a present op_type must name a symbol.
  void collect_tasks_of_op_types(const std::vector<std::size_t>& rules) {
    for (const std::size_t rule : rules) {
      if (const SymbolId op_type = profile.symbols.find(policy.rules[rule].task_op_type); op_type.valid()) {
        tasks_of_op_type.try_emplace(op_type.value);
      }
    }
    for (const TaskRow& task : profile.tasks) {
      if (!task.op_type.valid()) continue;
      require_symbol(profile, task.op_type);
      if (const auto found = tasks_of_op_type.find(task.op_type.value); found != tasks_of_op_type.end()) {
        found->second.push_back(&task);
      }
    }
  }

  void run_rule(std::size_t rule_index) {
    const EventReconciliationRule& rule = policy.rules[rule_index];
    std::vector<const TaskRow*> candidates;
    if (const SymbolId op_type = profile.symbols.find(rule.task_op_type); op_type.valid()) {
      for (const TaskRow* task : tasks_of_op_type.at(op_type.value)) {
        if (has_trace_event(profile, task->trace_event_id) && families.admits(rule, task->source_ref_id)) {
          candidates.push_back(task);
        }
      }
    }
    const std::vector<const CommunicationOpRow*> ops = claim_operations(rule);
    std::vector<Pairing> pairings = pair_candidates(candidates, ops);
    std::sort(pairings.begin(), pairings.end(), [](const Pairing& a, const Pairing& b) {
      return std::tie(a.operation, a.task) < std::tie(b.operation, b.task);
    });
    std::vector<std::uint32_t> pairings_of_task(candidates.size(), 0);
    for (const Pairing& pairing : pairings) ++pairings_of_task[pairing.task];

    std::size_t next = 0;
    for (std::uint32_t o = 0; o < ops.size(); ++o) {
      const std::size_t first = next;
      while (next < pairings.size() && pairings[next].operation == o) ++next;
      decide(rule_index, *ops[o], candidates, pairings_of_task, pairings.data() + first, next - first);
    }
  }

  // The unclaimed operations in table order whose name has the rule's
  // prefix; each is claimed, so no later rule considers it.
  std::vector<const CommunicationOpRow*> claim_operations(const EventReconciliationRule& rule) {
    std::unordered_map<std::uint32_t, bool> prefix_of_name;
    std::vector<const CommunicationOpRow*> ops;
    for (const CommunicationOpRow& op : profile.communication_ops) {
      if (!has_trace_event(profile, op.trace_event_id) || !families.admits(rule, op.source_ref_id) ||
          claimed[op.id.value]) {
        continue;
      }
      auto found = prefix_of_name.find(op.op_name.value);
      if (found == prefix_of_name.end()) {
        const bool has_prefix =
            profile.symbols.text_or_empty(op.op_name).starts_with(rule.communication_op_name_prefix);
        found = prefix_of_name.emplace(op.op_name.value, has_prefix).first;
      }
      if (!found->second) continue;
      claimed[op.id.value] = true;
      ops.push_back(&op);
    }
    return ops;
  }

  std::vector<Pairing> pair_candidates(const std::vector<const TaskRow*>& candidates,
                                       const std::vector<const CommunicationOpRow*>& ops) const {
    std::vector<Pairing> pairings;
    if (candidates.empty() || ops.empty()) return pairings;
    std::vector<IntervalItem> task_items = interval_items(candidates);
    std::vector<IntervalItem> op_items = interval_items(ops);
    std::sort(task_items.begin(), task_items.end(), by_device_and_start);
    std::sort(op_items.begin(), op_items.end(), by_device_and_start);
    std::size_t t = 0;
    for (std::size_t o = 0; o < op_items.size();) {
      const std::uint32_t device = op_items[o].device;
      std::size_t o_end = o;
      while (o_end < op_items.size() && op_items[o_end].device == device) ++o_end;
      while (t < task_items.size() && task_items[t].device < device) ++t;
      std::size_t t_end = t;
      while (t_end < task_items.size() && task_items[t_end].device == device) ++t_end;
      pair_overlapping_on_device(task_items.data() + t, t_end - t, op_items.data() + o, o_end - o, pairings);
      o = o_end;
      t = t_end;
    }
    return pairings;
  }

  template <class Row>
  std::vector<IntervalItem> interval_items(const std::vector<const Row*>& rows) const {
    std::vector<IntervalItem> items;
    items.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TraceEventRow& event = profile.trace_events[rows[i]->trace_event_id.value];
      items.push_back(IntervalItem{event.device_id, event.start_ns, event.end_ns, static_cast<std::uint32_t>(i)});
    }
    return items;
  }

  void decide(std::size_t rule_index, const CommunicationOpRow& op, const std::vector<const TaskRow*>& candidates,
              const std::vector<std::uint32_t>& pairings_of_task, const Pairing* pairings, std::size_t count) {
    const EventReconciliationRule& rule = policy.rules[rule_index];
    EventReconciliationDecision& decision = out.add_decision(rule_index);
    out.add_operation_member(
        decision, op,
        count == 0 ? ReconciliationMemberRole::independent_candidate : ReconciliationMemberRole::provider_detail);
    const ReconciliationMemberRole task_role =
        count == 1 ? ReconciliationMemberRole::semantic_detail : ReconciliationMemberRole::conflicting_candidate;
    for (std::size_t i = 0; i < count; ++i) {
      const TaskRow& task = *candidates[pairings[i].task];
      out.add_task_member(decision, task.id, task.trace_event_id, task_role);
    }
    if (count == 0) {
      return set_outcome(decision, ReconciliationStatus::independent,
                         ReconciliationReason::missing_containing_task_peer);
    }
    if (count > 1 || pairings_of_task[pairings[0].task] > 1) {
      return set_outcome(decision, ReconciliationStatus::ambiguous,
                         ReconciliationReason::non_unique_containment_candidates);
    }
    const TaskRow& task = *candidates[pairings[0].task];
    const TraceEventRow& op_event = profile.trace_events[op.trace_event_id.value];
    const TraceEventRow& task_event = profile.trace_events[task.trace_event_id.value];
    decision.contained_fraction =
        contained_fraction(op_event.start_ns, op_event.end_ns, task_event.start_ns, task_event.end_ns);
    if (decision.contained_fraction < rule.min_contained_fraction) {
      return set_outcome(decision, ReconciliationStatus::conflict,
                         ReconciliationReason::insufficient_interval_containment);
    }
    if (!replay.agree(op.trace_event_id, task.trace_event_id)) {
      return set_outcome(decision, ReconciliationStatus::conflict,
                         ReconciliationReason::protected_replay_membership_mismatch);
    }
    set_outcome(decision, ReconciliationStatus::reconciled,
                ReconciliationReason::unique_provider_observation_with_containing_task);
    set_canonical(decision, task.id, task.trace_event_id, task_event);
    EventReconciliationMember& task_member = out.last_member();
    task_member.contributes_timing = true;
    task_member.contributes_symbol = true;
    task_member.contributes_cost = true;
  }
};

}  // namespace

std::string_view reconciliation_status_text(ReconciliationStatus status) {
  return enum_word(kReconciliationStatusWords, status, "conflict");
}

std::string_view reconciliation_member_role_text(ReconciliationMemberRole role) {
  return enum_word(kReconciliationMemberRoleWords, role, "conflicting_candidate");
}

std::string_view reconciliation_reason_text(ReconciliationReason reason) {
  return enum_word(kReconciliationReasonWords, reason, "");
}

bool reconciliation_rule_covers_source(const NativeIr& profile, SourceRefId source_ref_id,
                                       const EventReconciliationRule& rule) {
  return scope_admits(rule.provider_scope, reconciliation_family_of_source(profile, source_ref_id));
}

double contained_fraction(std::int64_t inner_start, std::int64_t inner_end, std::int64_t outer_start,
                          std::int64_t outer_end) {
  if (inner_end <= inner_start) return outer_start <= inner_start && inner_end <= outer_end ? 1.0 : 0.0;
  const std::int64_t overlap_start = std::max(inner_start, outer_start);
  const std::int64_t overlap_end = std::min(inner_end, outer_end);
  if (overlap_end <= overlap_start) return 0.0;
  return static_cast<double>(span_length(overlap_start, overlap_end)) /
         static_cast<double>(span_length(inner_start, inner_end));
}

EventReconciliationResult reconcile_events(const NativeIr& profile, const EventReconciliationPolicy& policy) {
  EventReconciliationResult result;
  result.policy = policy;
  const SourceFamilies families(profile);
  ReplayMembershipIndex replay(profile);
  ResultBuilder out(result);
  const PassContext context{profile, policy, families, replay, out};
  TaskPass task_pass{context, {}, {}, 0};
  task_pass.group();
  // A task group is one decision with its tasks as members; an operation is
  // at most one decision, with itself and mostly one task as members. Sizing
  // the result up front spares regrowing two vectors of millions of rows.
  const std::size_t operations = profile.communication_ops.size();
  out.reserve(task_pass.group_count + operations, task_pass.entries.size() + 2 * operations);
  task_pass.decide_groups();
  CommunicationPass{context, {}, {}}.run();
  return result;
}

}  // namespace quillmoth
