/*
 * Builds the evidence-role decision of every normalized trace event in one profile, with its
 * placements and issues, into an EvidenceRoleRows bundle. build_evidence_role_rows first builds
 * dense lookup indexes from the profile's tables, failing on any out-of-range reference. It then
 * gathers each event's replay-unit memberships from graph body members and from launch windows,
 * and merges them per (event, unit). EvidenceRoleCascade walks the events, chooses one rule per
 * event through a fixed cascade, and appends to the shared placement and issue vectors; each
 * decision records the slice it appended. Every failure is a std::invalid_argument whose message
 * starts with "evidence-role SQL: ".
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "anchors/task_signal_observation.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "evidence_roles/system_evidence_rules.hpp"
#include "model/device_connection_key.hpp"
#include "model/hash_combine.hpp"
#include "model/row_id_prefixes.hpp"

namespace quillmoth {

namespace {

// This is the sentinel for "no entry" in the dense index vectors. below() rejects it, so it can
// never be used as an index.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

[[noreturn]] void fail(const char* sentence) { throw std::invalid_argument(std::string("evidence-role SQL: ") + sentence); }

// True only for a real id in [0, count).
bool below(std::uint32_t id, std::size_t count) { return id != kNone && id < count; }

// Values filed under dense keys, each key's values in the order they were
// filed: a counting pass, then a placing pass.
class KeyedLists {
 public:
  KeyedLists() = default;
  // Every filed key must be below key_count, because offsets_[key + 1] is indexed without a check.
  // Example with 3 keys, filed as (2,a), (0,b), (2,c): the counting pass gives offsets 0,1,0,2.
  // The prefix sum turns these into 0,1,1,3. The placing pass writes the values as b,a,c. Key 2
  // then yields a,c, in the order they were filed.
  KeyedLists(std::size_t key_count, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& filed)
      : offsets_(key_count + 1, 0), values_(filed.size()) {
    for (const auto& [key, value] : filed) ++offsets_[key + 1];
    for (std::size_t k = 0; k < key_count; ++k) offsets_[k + 1] += offsets_[k];
    std::vector<std::uint32_t> next(offsets_.begin(), offsets_.end() - 1);
    for (const auto& [key, value] : filed) values_[next[key]++] = value;
  }

  std::span<const std::uint32_t> of(std::uint32_t key) const {
    // kNone is tested first because key + 1 would wrap to 0 for it. A default-constructed list, or
    // any key past the last one, gives an empty span.
    if (key == kNone || key + 1 >= offsets_.size()) return {};
    return std::span<const std::uint32_t>(values_).subspan(offsets_[key], offsets_[key + 1] - offsets_[key]);
  }

 private:
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> values_;
};

// The decimal text of a number: ids that share a prefix sort as these texts
// do, so anchor 10 comes before anchor 9.
struct DecimalText {
  // Ten characters hold any uint32 in decimal, so to_chars cannot run out of room.
  std::array<char, 10> digits{};
  std::uint8_t size = 0;
  explicit DecimalText(std::uint32_t value) {
    size = static_cast<std::uint8_t>(std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr -
                                     digits.data());
  }
  std::string_view view() const { return {digits.data(), size}; }
};

bool decimal_text_less(std::uint32_t a, std::uint32_t b) { return DecimalText(a).view() < DecimalText(b).view(); }

// Sorts numbered ids as their texts sort and drops repeats.
void sort_as_texts(std::vector<std::uint32_t>& values) {
  // Equal numbers have equal texts and so end up adjacent after this sort, which lets std::unique
  // remove every repeat.
  std::sort(values.begin(), values.end(), decimal_text_less);
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// "PREFIXa,PREFIXb,...", in ascending text order, each id once.
std::string join_numbered_ids(std::string_view prefix, std::vector<std::uint32_t> values) {
  // The values are taken by copy, so the caller's vector keeps its order. Example: prefix P with
  // values 9, 10, 9 gives "P10,P9".
  sort_as_texts(values);
  std::string joined;
  for (const std::uint32_t value : values) {
    if (!joined.empty()) joined += ',';
    joined += prefix;
    joined += DecimalText(value).view();
  }
  return joined;
}

// One replay unit an event belongs to: by its launch, by lying inside its
// launch window, or as a body member of one of its launches.
struct Membership {
  std::uint32_t event;
  std::uint32_t unit;
  // True when the membership comes from a body member, or from the launch or launch window of a
  // unit that has a composition region. After merging, it is true if any source of the pair was
  // exact.
  bool exact;
};

// Reads the TraceEventId of an auxiliary link's kEventIdPrefix + N.
TraceEventId auxiliary_event_of(std::string_view text, std::size_t event_count) {
  // Rejects text without the prefix, and event numbers that are not below event_count.
  const std::optional<std::uint32_t> value = parse_prefixed_id(text, kEventIdPrefix);
  if (!value || *value >= event_count) fail("malformed auxiliary event id");
  return TraceEventId{*value};
}

using ClassificationKey = std::array<std::uint32_t, 6>;
struct ClassificationKeyHash {
  std::size_t operator()(const ClassificationKey& key) const noexcept {
    return hash_fields(key[0], key[1], key[2], key[3], key[4], key[5]);
  }
};

// The per-profile indexes of the cascade, each built once before the first
// event.
struct EvidenceIndexes {
  std::vector<std::uint32_t> task_of_event;
  KeyedLists communication_of_event;
  // Holds only operations with a non-negative connection_id, keyed by the device of the
  // operation's own event.
  std::unordered_map<DeviceConnectionKey, std::vector<std::uint32_t>, DeviceConnectionKeyHash> communication_of_connection;
  KeyedLists units_of_occurrence;
  KeyedLists body_members_of_task;
  KeyedLists anchors_of_event;
  std::vector<std::uint32_t> reconciliation_of_event;  // member index
  // Indexed by replay unit id. A unit beyond the vector's size is treated as having no protected
  // interval.
  std::vector<ProtectedIntervalId> interval_of_unit;
  KeyedLists aux_links_of_event;
  std::vector<Membership> memberships;  // by event, then unit
};

// Allows at most one task per event. A second task on the same event is an error, not a merge.
void index_tasks(const NativeIr& profile, EvidenceIndexes& index) {
  const std::size_t events = profile.trace_events.size();
  index.task_of_event.assign(events, kNone);
  for (const TaskRow& task : profile.tasks) {
    if (!below(task.trace_event_id.value, events)) fail("TaskRow trace_event_id is out of range");
    std::uint32_t& slot = index.task_of_event[task.trace_event_id.value];
    if (slot != kNone) fail("multiple tasks reference one normalized event");
    slot = task.id.value;
  }
}

void index_communication(const NativeIr& profile, EvidenceIndexes& index) {
  const std::size_t events = profile.trace_events.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_event;
  by_event.reserve(profile.communication_ops.size());
  for (const CommunicationOpRow& op : profile.communication_ops) {
    if (!below(op.trace_event_id.value, events)) fail("communication event is out of range");
    by_event.emplace_back(op.trace_event_id.value, op.id.value);
    // An operation with a negative connection id can be found only through its own event.
    if (op.connection_id < 0) continue;
    const DeviceConnectionKey key{profile.trace_events.at(op.trace_event_id).device_id, op.connection_id};
    index.communication_of_connection[key].push_back(op.id.value);
  }
  index.communication_of_event = KeyedLists(events, by_event);
}

void index_replay_launches(const NativeIr& profile, EvidenceIndexes& index) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filed;
  filed.reserve(profile.replay_unit_launch_members.size());
  for (const ReplayUnitLaunchMemberRow& member : profile.replay_unit_launch_members) {
    if (!below(member.replay_unit_id.value, profile.replay_units.size()) ||
        !below(member.graph_launch_occurrence_id.value, profile.graph_launch_occurrences.size())) {
      fail("replay launch membership is out of range");
    }
    filed.emplace_back(member.graph_launch_occurrence_id.value, member.replay_unit_id.value);
  }
  // Each occurrence's units as an ordered set.
  std::sort(filed.begin(), filed.end());
  // Duplicate pairs are removed, so a unit appears once per occurrence even when it is listed more
  // than once.
  filed.erase(std::unique(filed.begin(), filed.end()), filed.end());
  index.units_of_occurrence = KeyedLists(profile.graph_launch_occurrences.size(), filed);
}

// This must run after index_replay_launches, because it reads units_of_occurrence to file exact
// memberships.
void index_body_members(const NativeIr& profile, EvidenceIndexes& index) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filed;
  filed.reserve(profile.graph_launch_body_members.size());
  for (const GraphLaunchBodyMemberRow& member : profile.graph_launch_body_members) {
    if (!below(member.task_id.value, profile.tasks.size()) ||
        !below(member.graph_launch_body_id.value, profile.graph_launch_bodies.size())) {
      fail("graph body membership is out of range");
    }
    filed.emplace_back(member.task_id.value, member.id.value);
    const GraphLaunchBodyRow& body = profile.graph_launch_bodies.at(member.graph_launch_body_id);
    const std::uint32_t event = profile.tasks.at(member.task_id).trace_event_id.value;
    // A body member makes its task's event an exact member of every unit launched by the body's
    // occurrence.
    for (const std::uint32_t unit : index.units_of_occurrence.of(body.graph_launch_occurrence_id.value)) {
      index.memberships.push_back({event, unit, true});
    }
  }
  index.body_members_of_task = KeyedLists(profile.tasks.size(), filed);
}

void index_anchors_and_reconciliation(const NativeIr& profile, EvidenceIndexes& index) {
  const std::size_t events = profile.trace_events.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filed;
  filed.reserve(profile.anchors.size());
  for (const AnchorRow& anchor : profile.anchors) {
    // An anchor whose event is out of range is skipped rather than rejected.
    if (below(anchor.trace_event_id.value, events)) filed.emplace_back(anchor.trace_event_id.value, anchor.anchor_id.value);
  }
  index.anchors_of_event = KeyedLists(events, filed);

  const EventReconciliationResult& reconciliation = profile.event_reconciliation;
  index.reconciliation_of_event.assign(events, kNone);
  // Only members of reconciled decisions count. When an event is listed several times, the first
  // member in table order wins.
  for (std::size_t m = 0; m < reconciliation.members.size(); ++m) {
    const EventReconciliationMember& member = reconciliation.members[m];
    if (member.decision_index >= reconciliation.decisions.size()) continue;
    if (reconciliation.decisions[member.decision_index].status != ReconciliationStatus::reconciled) continue;
    if (!below(member.event_id.value, events)) continue;
    std::uint32_t& slot = index.reconciliation_of_event[member.event_id.value];
    if (slot == kNone) slot = static_cast<std::uint32_t>(m);
  }
}

void index_auxiliary_links(const NativeIr& profile, const std::vector<AuxLinkRow>& links, EvidenceIndexes& index) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filed;
  filed.reserve(links.size());
  // The links are filed by their parsed event number, so a malformed aux_event_id fails the whole
  // build.
  for (std::size_t i = 0; i < links.size(); ++i) {
    filed.emplace_back(auxiliary_event_of(links[i].aux_event_id, profile.trace_events.size()).value,
                       static_cast<std::uint32_t>(i));
  }
  index.aux_links_of_event = KeyedLists(profile.trace_events.size(), filed);
}

// Every unit's launch event must exist before any event is decided.
void check_replay_launches(const NativeIr& profile) {
  for (const ReplayUnitRow& unit : profile.replay_units) {
    // index_launch_windows reads each unit's launch event directly from the events vector, so an
    // invalid launch id has to be rejected first.
    if (!below(unit.launch_trace_event_id.value, profile.trace_events.size())) {
      fail("ReplayUnit launch event is out of range");
    }
  }
}

// Files each event under the units it launched and the units whose launch
// window on its device holds it. Per device, a sweep over the events by start
// keeps the launches that have started and not yet ended open, so an event
// is tested against those only.
void index_launch_windows(const NativeIr& profile, EvidenceIndexes& index) {
  // Each unit is first filed under its own launch event, exact when the unit has a composition
  // region.
  if (profile.replay_units.empty()) return;
  for (const ReplayUnitRow& unit : profile.replay_units) {
    index.memberships.push_back(
        {unit.launch_trace_event_id.value, unit.id.value, unit.replay_composition_region_id.valid()});
  }
  const auto& events = profile.trace_events;
  std::vector<std::uint32_t> units(profile.replay_units.size());
  for (std::uint32_t u = 0; u < units.size(); ++u) units[u] = u;
  const auto launch_of = [&](std::uint32_t unit) -> const TraceEventRow& {
    return events[profile.replay_units[unit].launch_trace_event_id.value];
  };
  // Units are sorted by launch device, then launch start, then unit id. Events below are sorted
  // the same way, so one forward cursor per device is enough.
  std::sort(units.begin(), units.end(), [&](std::uint32_t a, std::uint32_t b) {
    const TraceEventRow& la = launch_of(a);
    const TraceEventRow& lb = launch_of(b);
    if (la.device_id != lb.device_id) return la.device_id < lb.device_id;
    return la.start_ns != lb.start_ns ? la.start_ns < lb.start_ns : a < b;
  });
  std::vector<std::uint32_t> order(events.size());
  for (std::uint32_t e = 0; e < order.size(); ++e) order[e] = e;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (events[a].device_id != events[b].device_id) return events[a].device_id < events[b].device_id;
    return events[a].start_ns != events[b].start_ns ? events[a].start_ns < events[b].start_ns : a < b;
  });

  std::size_t device_begin = 0;  // first unit of the current event's device
  std::size_t started = 0;       // units of the device whose launch starts at or before the event
  std::vector<std::uint32_t> open;
  std::uint32_t device = kNone;
  for (const std::uint32_t e : order) {
    const TraceEventRow& event = events[e];
    if (event.device_id != device) {
      device = event.device_id;
      while (device_begin < units.size() && launch_of(units[device_begin]).device_id < device) ++device_begin;
      started = device_begin;
      open.clear();
    }
    // Because the events come in start order, a unit added here stays added for every later event
    // of the same device.
    while (started < units.size() && launch_of(units[started]).device_id == device &&
           launch_of(units[started]).start_ns <= event.start_ns) {
      open.push_back(units[started++]);
    }
    // A launch that ends before this event starts cannot hold it or any later event of the device
    // that ends after it starts, so it is dropped for good.
    std::erase_if(open, [&](std::uint32_t unit) { return launch_of(unit).end_ns < event.start_ns; });
    const auto file_if_inside = [&](std::uint32_t unit) {
      // The sweep already guarantees that the launch starts at or before the event. Example:
      // launch [100,200] holds event [150,200] but not [150,201]. A launch event also matches its
      // own unit here, and the merge below collapses that repeat.
      if (event.end_ns <= launch_of(unit).end_ns) {
        index.memberships.push_back({e, unit, profile.replay_units[unit].replay_composition_region_id.valid()});
      }
    };
    if (event.end_ns >= event.start_ns) {
      for (const std::uint32_t unit : open) file_if_inside(unit);
    } else {
      // An event ending before it starts may lie inside launches that ended
      // before its start: test every started launch of its device.
      for (std::size_t u = device_begin; u < started; ++u) file_if_inside(units[u]);
    }
  }
}

// Collapses duplicate (event, unit) pairs, keeping exact if any copy was exact. The sort also lets
// decide_all take each event's memberships as one contiguous run.
void merge_memberships(std::vector<Membership>& memberships) {
  std::sort(memberships.begin(), memberships.end(), [](const Membership& a, const Membership& b) {
    return a.event != b.event ? a.event < b.event : a.unit < b.unit;
  });
  std::size_t kept = 0;
  for (const Membership& m : memberships) {
    if (kept > 0 && memberships[kept - 1].event == m.event && memberships[kept - 1].unit == m.unit) {
      memberships[kept - 1].exact = memberships[kept - 1].exact || m.exact;
    } else {
      memberships[kept++] = m;
    }
  }
  memberships.resize(kept);
}

// Builds the decisions of one profile into the bundle.
class EvidenceRoleCascade {
 public:
  EvidenceRoleCascade(const NativeIr& profile, const EvidenceRoleConfig& config, const EvidenceIndexes& index,
                      bool auxiliary, const std::vector<AuxLinkRow>* links, EvidenceRoleRows& rows)
      : profile_(profile), config_(config), index_(index), auxiliary_(auxiliary), links_(links), rows_(rows) {}

  // Memberships are matched by a cursor that only moves forward, so events must appear in
  // ascending id order, the order the memberships were sorted in.
  void decide_all() {
    rows_.decisions.reserve(profile_.trace_events.size());
    rows_.placements.reserve(profile_.trace_events.size() + profile_.anchors.size());
    std::size_t next_membership = 0;
    for (const TraceEventRow& event : profile_.trace_events) {
      const std::size_t first_membership = next_membership;
      while (next_membership < index_.memberships.size() && index_.memberships[next_membership].event == event.id.value) {
        ++next_membership;
      }
      decide(event, std::span<const Membership>(index_.memberships).subspan(first_membership,
                                                                           next_membership - first_membership));
    }
  }

 private:
  void decide(const TraceEventRow& event, std::span<const Membership> memberships) {
    if (!below(event.source_ref_id.value, profile_.source_refs.size())) fail("event source_ref_id is out of range");
    EvidenceRoleDecision d;
    d.event_id = event.id;
    d.device_id = event.device_id;
    d.source_ref_id = event.source_ref_id;
    d.source_row_id = event.source_row_id;
    d.start_ns = event.start_ns;
    d.end_ns = event.end_ns;
    // The decision records where its placements and issues start in the shared vectors. The counts
    // are taken after finish, so every place or raise below belongs to this event.
    d.first_placement = static_cast<std::uint32_t>(rows_.placements.size());
    d.first_issue = static_cast<std::uint32_t>(rows_.issues.size());
    // Every event's first placement is the event itself.
    place({EvidencePlacementKind::normalized_event, 0, event.id.value, 0});

    const std::uint32_t task_index = index_.task_of_event[event.id.value];
    const TaskRow* task = task_index == kNone ? nullptr : &profile_.tasks.at(TaskId{task_index});
    // Classification runs before the cascade, so a task's policy role stays the final role when no
    // branch below applies a system rule.
    if (task != nullptr) classify(*task, d);
    collect_communication(event, task);

    // The first branch that matches sets the rule. Replay membership wins when protection is
    // configured or when the event has no task. A task-less event is then decided by its
    // communication operations, its direct anchors, or as unsupported. A task is excluded by its
    // type, folded into communication anchors, or anchored unfiltered when classification is off.
    // A classified task that matches none of these keeps its classified role.
    if (!memberships.empty() &&
        (config_.protected_replay_override || config_.protected_replay_default || task == nullptr)) {
      decide_protected_composite(d, memberships);
    } else if (task == nullptr && !communication_.empty()) {
      decide_communication_anchor(d);
    } else if (task == nullptr && !index_.anchors_of_event.of(event.id.value).empty()) {
      d.source_domain = EvidenceSourceDomain::event;
      apply_system_rule(d, EvidenceRule::existing_event_anchor);
    } else if (task == nullptr) {
      d.source_domain = EvidenceSourceDomain::event;
      apply_system_rule(d, EvidenceRule::unsupported_event_kind);
      raise(EvidenceIssueCode::event_not_projection_candidate);
    } else if (is_excluded_task_type(*task)) {
      apply_system_rule(d, EvidenceRule::analysis_config_exclusion);
    } else if (!communication_.empty() && config_.communication_anchors) {
      decide_communication_anchor(d);
    } else if (!config_.auxiliary_filter) {
      apply_system_rule(d, EvidenceRule::unfiltered_task_anchor);
    }
    finish(d, event, task);
    d.placement_count = static_cast<std::uint32_t>(rows_.placements.size()) - d.first_placement;
    d.issue_count = static_cast<std::uint32_t>(rows_.issues.size()) - d.first_issue;
    rows_.decisions.push_back(d);
  }

  void classify(const TaskRow& task, EvidenceRoleDecision& d) {
    d.task_id = task.id;
    d.source_domain = EvidenceSourceDomain::task;
    // Tasks that share a source ref and these five symbol ids reuse one classification row.
    const ClassificationKey key{task.source_ref_id.value, task.task_type.value,         task.op_name.value,
                                task.op_type.value,       task.compute_task_type.value, task.comm_name.value};
    // The row index is reserved before classifying. If the observation or the classification
    // throws, the memo entry is removed, so no key is left pointing at a row that was never
    // pushed.
    const auto [entry, added] = memo_.try_emplace(key, static_cast<std::uint32_t>(rows_.classifications.size()));
    if (added) {
      try {
        SignalObservation observation = task_signal_observation(profile_, task);
        SignalClassification classification = classify_signal(config_.policy, observation);
        rows_.classifications.push_back({std::move(observation.provider_scope), std::move(classification)});
      } catch (...) {
        memo_.erase(entry);
        throw;
      }
    }
    d.classification = entry->second;
    const SignalClassification& classification = rows_.classifications[d.classification].classification;
    // Signal roles up to unknown_anchor map to the evidence role with the same numeric value. Any
    // later signal role becomes unknown_anchor.
    const auto role = static_cast<std::uint32_t>(classification.role);
    d.final_role = role <= static_cast<std::uint32_t>(SignalRole::unknown_anchor) ? static_cast<EvidenceRole>(role)
                                                                                  : EvidenceRole::unknown_anchor;
    // A missing required field raises an issue but does not change the role or the support state.
    if (!classification.missing_required_fields.empty()) raise(EvidenceIssueCode::missing_required_capability);
  }

  // The operations of the event itself and, for a task with a connection,
  // those of its device and connection that overlap it in time.
  void collect_communication(const TraceEventRow& event, const TaskRow* task) {
    communication_.clear();
    const auto own = index_.communication_of_event.of(event.id.value);
    communication_.assign(own.begin(), own.end());
    if (task != nullptr && task->connection_id >= 0) {
      const auto found = index_.communication_of_connection.find({event.device_id, task->connection_id});
      if (found != index_.communication_of_connection.end()) {
        for (const std::uint32_t op : found->second) {
          const TraceEventRow& other =
              profile_.trace_events.at(profile_.communication_ops.at(CommunicationOpId{op}).trace_event_id);
          // Overlap is inclusive at both ends. Example: event [100,200] and operation [200,300]
          // overlap, because 300 >= 100 and 200 >= 200.
          if (other.end_ns >= event.start_ns && event.end_ns >= other.start_ns) communication_.push_back(op);
        }
      }
    }
    // Sorted and deduplicated because an operation can be both the event's own and a time overlap
    // on its connection.
    std::sort(communication_.begin(), communication_.end());
    communication_.erase(std::unique(communication_.begin(), communication_.end()), communication_.end());
  }

  bool is_excluded_task_type(const TaskRow& task) const {
    // An invalid task_type or an empty exclusion list never excludes a task. Matching is on the
    // exact text.
    if (config_.excluded_task_types.empty() || !task.task_type.valid()) return false;
    const std::string& type = profile_.symbols.at(task.task_type);
    return std::find(config_.excluded_task_types.begin(), config_.excluded_task_types.end(), type) !=
           config_.excluded_task_types.end();
  }

  void decide_protected_composite(EvidenceRoleDecision& d, std::span<const Membership> memberships) {
    // Every membership is placed, with flag 1 when it is exact, followed by the unit's protected
    // interval when it has one. Two or more units make the decision a conflict whose issue lists
    // every unit id.
    apply_system_rule(d, EvidenceRule::protected_composite);
    for (const Membership& m : memberships) {
      place({EvidencePlacementKind::replay_unit, static_cast<std::uint8_t>(m.exact ? 1 : 0), m.unit, 0});
      const ProtectedIntervalId interval =
          m.unit < index_.interval_of_unit.size() ? index_.interval_of_unit[m.unit] : ProtectedIntervalId{};
      if (interval.valid()) place({EvidencePlacementKind::protected_interval, 0, interval.value, m.unit});
    }
    if (memberships.size() < 2) return;
    d.support_state = EvidenceSupport::conflict;
    d.reason_code = EvidenceReason::multiple_protected_composites;
    scratch_.clear();
    for (const Membership& m : memberships) scratch_.push_back(m.unit);
    raise(EvidenceIssueCode::multiple_protected_composites, join_numbered_ids(kReplayUnitIdPrefix, scratch_));
  }

  void decide_communication_anchor(EvidenceRoleDecision& d) {
    apply_system_rule(d, EvidenceRule::communication_anchor);
    scratch_.clear();
    for (const std::uint32_t op : communication_) {
      const TraceEventId other = profile_.communication_ops.at(CommunicationOpId{op}).trace_event_id;
      // Operations recorded on this same event are skipped, so only other events' anchors can
      // represent it.
      if (other == d.event_id) continue;
      for (const std::uint32_t anchor : index_.anchors_of_event.of(other.value)) scratch_.push_back(anchor);
    }
    // Anchors are placed in text order. Two or more representatives make a conflict, and all of
    // them stay placed.
    sort_as_texts(scratch_);
    for (const std::uint32_t anchor : scratch_) place({EvidencePlacementKind::representative_anchor, 0, anchor, 0});
    if (scratch_.size() < 2) return;
    d.support_state = EvidenceSupport::conflict;
    d.reason_code = EvidenceReason::multiple_representative_communication_anchors;
    raise(EvidenceIssueCode::multiple_representative_communication_anchors,
          join_numbered_ids(kAnchorIdPrefix, scratch_));
  }

  // Reconciliation, direct anchors, body members and auxiliary links place
  // every event; an identity event left without an anchoring placement is an
  // orphan, an auxiliary one without a link is retained unplaced.
  void finish(EvidenceRoleDecision& d, const TraceEventRow& event, const TaskRow* task) {
    // Reconciliation runs first. For a non-canonical member it replaces the rule, role, support
    // state and reason chosen by the cascade, and the anchor and body-member checks below can
    // still turn the decision into a conflict.
    place_reconciliation(d, event);

    const auto anchors = index_.anchors_of_event.of(event.id.value);
    // More than one direct anchor makes a conflict, and all of the anchors are still placed.
    if (anchors.size() > 1) {
      d.support_state = EvidenceSupport::conflict;
      d.reason_code = EvidenceReason::multiple_direct_anchors;
      raise(EvidenceIssueCode::multiple_direct_anchors,
            join_numbered_ids(kAnchorIdPrefix, std::vector<std::uint32_t>(anchors.begin(), anchors.end())));
    }
    for (const std::uint32_t anchor : anchors) place({EvidencePlacementKind::direct_anchor, 0, anchor, 0});

    if (task != nullptr) {
      const auto members = index_.body_members_of_task.of(task->id.value);
      if (members.size() > 1) {
        d.support_state = EvidenceSupport::conflict;
        d.reason_code = EvidenceReason::multiple_graph_body_memberships;
        raise(EvidenceIssueCode::multiple_graph_body_memberships,
              join_numbered_ids(kGraphBodyMemberIdPrefix, std::vector<std::uint32_t>(members.begin(), members.end())));
      }
      // More than one body membership makes a conflict. Each membership is placed regardless.
      for (const std::uint32_t member : members) place({EvidencePlacementKind::graph_body_member, 0, member, 0});
    }

    if (auxiliary_) {
      for (const std::uint32_t link : index_.aux_links_of_event.of(event.id.value)) {
        const AuxLinkRow& row = (*links_)[link];
        // The link's anchor text is interned, and aux_order is stored as the placement's last
        // value.
        place({EvidencePlacementKind::auxiliary_link, 0, aux_anchor_text(row.anchor_id), row.aux_order});
      }
    }

    // Only the four anchoring kinds count. A replay_unit or protected_interval placement on its
    // own leaves an identity event orphaned.
    bool anchored = false;
    bool linked = false;
    for (std::size_t p = d.first_placement; p < rows_.placements.size(); ++p) {
      const EvidencePlacementKind kind = rows_.placements[p].kind;
      anchored = anchored || kind == EvidencePlacementKind::representative_anchor ||
                 kind == EvidencePlacementKind::direct_anchor || kind == EvidencePlacementKind::graph_body_member ||
                 kind == EvidencePlacementKind::reconciliation_member;
      linked = linked || kind == EvidencePlacementKind::auxiliary_link;
    }
    const bool identity = d.final_role == EvidenceRole::anchor || d.final_role == EvidenceRole::unknown_anchor;
    const bool retained = d.final_role == EvidenceRole::auxiliary || d.final_role == EvidenceRole::transparent;
    // These checks run last, so an orphaned or retained-unplaced state replaces any conflict set
    // earlier, although the conflict issues remain.
    if (identity && !anchored) {
      d.support_state = EvidenceSupport::orphan;
      d.reason_code = EvidenceReason::identity_event_without_anchor;
      raise(EvidenceIssueCode::identity_event_without_anchor);
    } else if (retained && auxiliary_ && !linked) {
      d.support_state = EvidenceSupport::retained_unplaced;
      d.reason_code = EvidenceReason::omitted_event_without_auxiliary_link;
      raise(EvidenceIssueCode::omitted_event_without_auxiliary_link);
    }
  }

  void place_reconciliation(EvidenceRoleDecision& d, const TraceEventRow& event) {
    const std::uint32_t m = index_.reconciliation_of_event[event.id.value];
    if (m == kNone) return;
    const EventReconciliationMember& member = profile_.event_reconciliation.members[m];
    const EventReconciliationDecision& decision = profile_.event_reconciliation.decisions[member.decision_index];
    const auto canonical_anchors = index_.anchors_of_event.of(decision.canonical_event_id.value);
    // The canonical anchor is recorded only when the canonical event has exactly one anchor;
    // otherwise kNone is stored.
    const std::uint32_t canonical_anchor = canonical_anchors.size() == 1 ? canonical_anchors[0] : kNone;
    // The canonical event keeps the cascade's rule. Only the other members are switched to
    // event_reconciliation.
    if (decision.canonical_event_id != event.id) apply_system_rule(d, EvidenceRule::event_reconciliation);
    place({EvidencePlacementKind::reconciliation_member, static_cast<std::uint8_t>(member.member_role),
           member.decision_index, canonical_anchor});
  }

  static void apply_system_rule(EvidenceRoleDecision& d, EvidenceRule rule) {
    // The lookup is dereferenced unchecked, so every rule passed here must have a system rule
    // entry.
    const SystemEvidenceRule& system = *find_system_evidence_rule(rule);
    d.rule = rule;
    d.final_role = system.role;
    d.support_state = system.support_state;
    d.reason_code = system.reason_code;
  }

  void place(const EvidenceRolePlacement& placement) { rows_.placements.push_back(placement); }

  void raise(EvidenceIssueCode code, std::string related = {}) {
    // An issue without related text stores kNoEvidenceText. Otherwise the text is appended to
    // related_ids and referenced by its index.
    std::uint32_t text = kNoEvidenceText;
    if (!related.empty()) {
      text = static_cast<std::uint32_t>(rows_.related_ids.size());
      rows_.related_ids.push_back(std::move(related));
    }
    rows_.issues.push_back({code, text});
  }

  // Each aux anchor id is stored once in rows_.aux_anchor_ids, and placements refer to it by
  // index.
  std::uint32_t aux_anchor_text(const std::string& anchor_id) {
    const auto [entry, added] =
        aux_anchor_index_.try_emplace(anchor_id, static_cast<std::uint32_t>(rows_.aux_anchor_ids.size()));
    if (added) rows_.aux_anchor_ids.push_back(anchor_id);
    return entry->second;
  }

  const NativeIr& profile_;
  const EvidenceRoleConfig& config_;
  const EvidenceIndexes& index_;
  bool auxiliary_;
  const std::vector<AuxLinkRow>* links_;
  EvidenceRoleRows& rows_;
  // Maps a classification key to its row in rows_.classifications. It lives for one cascade, so
  // rows are shared only within one profile.
  std::unordered_map<ClassificationKey, std::uint32_t, ClassificationKeyHash> memo_;
  std::unordered_map<std::string, std::uint32_t> aux_anchor_index_;
  std::vector<std::uint32_t> communication_;
  std::vector<std::uint32_t> scratch_;
};

}  // namespace

// Carries the config switches into the rule set that anchor windows are built from, so auxiliary
// windows use the same switches the cascade reads.
RulePolicySet evidence_role_rule_set(const EvidenceRoleConfig& config) {
  RulePolicySet rules;
  rules.excluded_task_types = config.excluded_task_types;
  rules.fold_communication_tasks = config.communication_anchors;
  rules.exclude_replay_covered_tasks = config.protected_replay_override;
  rules.exclude_replay_covered_events = config.protected_replay_default;
  rules.classify_tasks = config.auxiliary_filter;
  rules.signal_policy = config.policy;
  rules.classification_overrides = config.classification_overrides;
  return rules;
}

EvidenceRoleRows build_evidence_role_rows(const NativeIr& profile, const EvidenceRoleConfig& config,
                                          std::uint32_t db_idx, bool auxiliary, const AnchorWindows* windows) {
  EvidenceRoleRows rows;
  rows.db_idx = db_idx;
  rows.policy_id = config.policy.policy_id;
  rows.policy_version = config.policy.policy_version;
  rows.manifest_sha256 = config.policy.manifest_sha256;
  rows.source_tables.reserve(profile.source_refs.size());
  // Indexed by source_ref_id, which the decision columns read with at().
  for (const SourceRefRow& source : profile.source_refs) rows.source_tables.push_back(source.source_table);

  EvidenceIndexes index;
  // The order matters: index_body_members reads the units_of_occurrence built by
  // index_replay_launches.
  index_tasks(profile, index);
  index_communication(profile, index);
  index_replay_launches(profile, index);
  index_body_members(profile, index);
  index_anchors_and_reconciliation(profile, index);
  const ReplayUnitBounds bounds(profile);
  index.interval_of_unit = bounds.interval_of_units(profile);

  AnchorWindows built;
  const std::vector<AuxLinkRow>* links = nullptr;
  // In auxiliary mode the caller's anchor windows are reused when given. Otherwise they are built
  // here, and built keeps them alive while the cascade reads their links.
  if (auxiliary) {
    if (windows == nullptr) {
      built = build_attributed_anchor_windows(profile, evidence_role_rule_set(config), db_idx);
      windows = &built;
    }
    links = &windows->aux_links;
    index_auxiliary_links(profile, *links, index);
  }
  // Skipped for an empty profile. When it runs, check_replay_launches validates the launch events
  // before the sweep reads them.
  if (!profile.trace_events.empty()) {
    check_replay_launches(profile);
    index_launch_windows(profile, index);
  }
  // Merging must finish before the cascade, which reads each event's memberships as one sorted
  // run.
  merge_memberships(index.memberships);

  // The cascade appends only decisions, placements, issues, classifications and interned texts.
  // Protected intervals and replay-unit anchors are built afterwards, from the same bounds.
  EvidenceRoleCascade(profile, config, index, auxiliary, links, rows).decide_all();
  rows.protected_intervals = build_protected_interval_rows(profile, bounds, db_idx);
  rows.replay_unit_anchors = build_replay_unit_anchor_rows(profile, db_idx);
  return rows;
}

}  // namespace quillmoth
