/*
 * Builds the launch rows and body member rows of exact replay units. ExactGraphIndexBuilder walks
 * each replay unit, checks every id that row making will later index with, and records compact
 * entries in an ExactGraphIndex: launch member, body and anchor per launch, and body member and
 * launch position per body member. The two row lists share that index and call launch_row or
 * body_member_row when a row is read. Those methods index the profile without checks and rely on
 * the builder's checks having passed. LaunchAnchorIndex supplies each launch's anchor, and
 * IdBuckets lists the row ids under each unit, body or occurrence.
 */
#include "replay/exact_graph_rows.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"
#include "model/row_id_prefixes.hpp"
#include "replay/id_buckets.hpp"

namespace quillmoth {

namespace {

using exact_graph_rows_detail::BodyMemberEntry;
using exact_graph_rows_detail::ExactGraphIndex;
using exact_graph_rows_detail::LaunchEntry;
using replay_detail::IdBuckets;

// Every check ends here, so each message carries the "exact graph SQL: " prefix that callers see
// on std::invalid_argument.
[[noreturn]] void fail(const char* what) { throw std::invalid_argument(std::string("exact graph SQL: ") + what); }

template <class IdT, class Table>
void require_in_range(IdT id, const Table& table, const char* message) {
  if (!id.valid() || id.value >= table.size()) fail(message);
}

// (replay unit, launch member) of every anchor that stands for a launch,
// sorted, with its anchor; a key seen twice throws.
class LaunchAnchorIndex {
 public:
  // An anchor lacking a valid member or unit, or whose unit is past the replay unit table, is
  // skipped rather than failed; it simply never becomes a launch's anchor.
  explicit LaunchAnchorIndex(const NativeIr& profile) {
    for (const AnchorRow& anchor : profile.anchors) {
      if (!anchor.replay_member_id.valid() || !anchor.replay_unit_id.valid() ||
          anchor.replay_unit_id.value >= profile.replay_units.size()) {
        continue;
      }
      entries_.push_back({key_of(anchor.replay_unit_id, anchor.replay_member_id), anchor.anchor_id});
    }
    // Sorting by key serves two needs: find can binary search, and equal keys end up adjacent, so
    // adjacent_find catches any duplicate.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const auto same_key = [](const Entry& a, const Entry& b) { return a.key == b.key; };
    if (std::adjacent_find(entries_.begin(), entries_.end(), same_key) != entries_.end()) {
      fail("multiple anchors map to the same replay unit launch member");
    }
  }

  // Returns a default (invalid) AnchorId when no anchor matches; launch_row then leaves anchor_id
  // empty, which is stored as NULL.
  AnchorId find(ReplayUnitId unit, ReplayUnitLaunchMemberId member) const {
    const std::uint64_t key = key_of(unit, member);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? it->anchor : AnchorId{};
  }

 private:
  struct Entry {
    std::uint64_t key = 0;
    AnchorId anchor;
  };
  // Puts the unit in the high 32 bits and the member in the low bits. For example, unit 3 with
  // member 5 gives 0x0000000300000005, so keys sort by unit first and then by member.
  static std::uint64_t key_of(ReplayUnitId unit, ReplayUnitLaunchMemberId member) {
    return (std::uint64_t{unit.value} << 32) | member.value;
  }
  std::vector<Entry> entries_;
};

// A negative id means the occurrence has none. For example, -1 becomes "", which the tables store
// as NULL.
std::string correlation_text(std::int64_t correlation_id) {
  return correlation_id >= 0 ? std::to_string(correlation_id) : std::string();
}

}  // namespace

// The source table is tested first, so an ACLGRAPH_REPLAY_UNIT row is "aclgraph" even when the
// source kind is cuda_nsys_sqlite. The fallback returns a view of source_kind, which must outlive
// the result.
std::string_view replay_unit_graph_provider(std::string_view source_table, std::string_view source_kind) {
  if (source_table == "ACLGRAPH_REPLAY_UNIT") return "aclgraph";
  if (source_kind == "cuda_nsys_sqlite" || source_table == "CUPTI_ACTIVITY_KIND_GRAPH_TRACE") return "cuda";
  return source_kind;
}

namespace exact_graph_rows_detail {

// Remakes one launch row on each read by following the entry's ids through the profile; none are
// checked here, so this depends on the builder having validated them.
ExactGraphLaunchRow ExactGraphIndex::launch_row(std::size_t index) const {
  const LaunchEntry& entry = launches[index];
  const ReplayUnitLaunchMemberRow& member = profile->replay_unit_launch_members[entry.launch_member_id.value];
  const ReplayUnitRow& unit = profile->replay_units[member.replay_unit_id.value];
  const GraphLaunchOccurrenceRow& occurrence = profile->graph_launch_occurrences[member.graph_launch_occurrence_id.value];
  const GraphLaunchBodyRow& body = profile->graph_launch_bodies[entry.body_id.value];
  const ReplayCompositionSlotRow& slot = profile->replay_composition_slots[member.replay_composition_slot_id.value];
  ExactGraphLaunchRow row;
  // The launch id is numbered by the launch member, not by the occurrence, so one occurrence
  // reached from two units would give two distinct launch ids.
  row.launch_id = prefixed_id(kGraphLaunchIdPrefix, member.id.value);
  row.db_idx = db_idx;
  row.device_id = occurrence.device_id;
  // unit_providers is indexed by unit.id.value; the builder pushed one provider per unit, in table
  // order.
  row.graph_provider = unit_providers[unit.id.value];
  row.graph_event_id = format_trace_event_id(unit.launch_trace_event_id);
  if (entry.anchor_id.valid()) row.anchor_id = format_anchor_id(entry.anchor_id);
  row.replay_unit_id = unit.id.value;
  row.graph_template_id = unit.graph_template_id.value;
  row.graph_launch_occurrence_id = member.graph_launch_occurrence_id.value;
  row.replay_body_template_id = body.replay_body_template_id.value;
  row.body_id = body.id.value;
  row.member_order = member.member_order;
  row.slot_order = slot.slot_index;
  row.correlation_id = correlation_text(occurrence.correlation_id);
  row.match_policy = host_match_policy_text(occurrence.host_match_policy);
  row.association_policy = identity_association_text(occurrence.identity_association);
  row.start_ns = occurrence.start_ns;
  row.end_ns = occurrence.end_ns;
  row.dur_us = duration_us(occurrence.start_ns, occurrence.end_ns);
  row.evidence_level = "exact_direct";
  return row;
}

// Builds the owning launch row first, then copies or moves its fields, so every member repeats its
// launch's columns exactly.
ExactGraphBodyMemberRow ExactGraphIndex::body_member_row(std::size_t index) const {
  const BodyMemberEntry& entry = body_members[index];
  ExactGraphLaunchRow launch = launch_row(entry.launch);
  const GraphLaunchBodyMemberRow& member = profile->graph_launch_body_members[entry.body_member_id.value];
  const TaskRow& task = profile->tasks[member.task_id.value];
  const TraceEventRow& event = profile->trace_events[task.trace_event_id.value];
  ExactGraphBodyMemberRow row;
  row.member_id = prefixed_id(kGraphBodyMemberIdPrefix, member.id.value);
  row.launch_id = std::move(launch.launch_id);
  row.db_idx = launch.db_idx;
  row.device_id = launch.device_id;
  row.graph_provider = launch.graph_provider;
  row.graph_event_id = std::move(launch.graph_event_id);
  row.replay_unit_id = launch.replay_unit_id;
  row.graph_template_id = launch.graph_template_id;
  row.graph_launch_occurrence_id = launch.graph_launch_occurrence_id;
  row.body_id = launch.body_id;
  row.replay_body_template_id = launch.replay_body_template_id;
  row.member_order = launch.member_order;
  row.slot_order = launch.slot_order;
  row.lane_ordinal = member.lane_ordinal;
  row.task_ordinal = member.task_ordinal;
  row.kind = work_kind_text(member.work_kind);
  row.event_id = format_trace_event_id(task.trace_event_id);
  row.task_id = member.task_id.value;
  // Views the source table text inside the profile, which is one reason the profile must stay
  // unchanged while rows are read.
  row.source_table = profile->source_refs[task.source_ref_id.value].source_table;
  row.source_row_id = event.source_row_id;
  row.raw_task_id = task.task_id;
  row.start_ns = event.start_ns;
  row.end_ns = event.end_ns;
  row.dur_us = duration_us(event.start_ns, event.end_ns);
  row.correlation_id = std::move(launch.correlation_id);
  row.graph_node_id = member.graph_node_id;
  row.original_graph_node_id = member.original_graph_node_id;
  row.match_policy = launch.match_policy;
  row.association_policy = launch.association_policy;
  row.evidence_level = launch.evidence_level;
  return row;
}

}  // namespace exact_graph_rows_detail

namespace {

// Checks every unit, launch and body member the rows will read, and records
// what each row is made from.
class ExactGraphIndexBuilder {
 public:
  // The anchor index is built first and can already throw on duplicate launch anchors. The buckets
  // then group launch members by unit, body members by body and bodies by occurrence.
  ExactGraphIndexBuilder(const NativeIr& profile, ExactGraphIndex& index)
      : profile_(profile),
        index_(index),
        anchors_(profile),
        launch_members_(profile.replay_unit_launch_members, profile.replay_units.size(),
                        [](const ReplayUnitLaunchMemberRow& row) { return row.replay_unit_id.value; }),
        body_members_(profile.graph_launch_body_members, profile.graph_launch_bodies.size(),
                      [](const GraphLaunchBodyMemberRow& row) { return row.graph_launch_body_id.value; }),
        occurrence_bodies_(profile.graph_launch_bodies, profile.graph_launch_occurrences.size(),
                           [](const GraphLaunchBodyRow& row) { return row.graph_launch_occurrence_id.value; }) {}

  // Must run once: unit_providers gets exactly one push per unit, in table order, which is what
  // lets launch_row index it by unit id.
  void add_units() {
    index_.unit_providers.reserve(profile_.replay_units.size());
    for (const ReplayUnitRow& unit : profile_.replay_units) add_unit(unit);
  }

 private:
  void add_unit(const ReplayUnitRow& unit) {
    require_in_range(unit.graph_template_id, profile_.graph_templates,
                     "ReplayUnitRow graph_template_id is out of range");
    require_in_range(unit.source_ref_id, profile_.source_refs, "ReplayUnitRow source_ref_id is out of range");
    require_in_range(unit.launch_trace_event_id, profile_.trace_events,
                     "ReplayUnitRow launch_trace_event_id is out of range");
    // The provider may be a view of index_.source_kind, so that string is set before add_units
    // runs and lives as long as the shared index.
    index_.unit_providers.push_back(
        replay_unit_graph_provider(profile_.source_refs[unit.source_ref_id.value].source_table, index_.source_kind));
    std::vector<const ReplayUnitLaunchMemberRow*> members;
    for (const std::uint32_t id : launch_members_.of(unit.id.value)) {
      members.push_back(&profile_.replay_unit_launch_members[id]);
    }
    // After sorting, the orders must be exactly 0..n-1. For example, {0,2} fails at i=1 and so
    // does {0,0}; the sort is stable so equal orders keep their bucket order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->member_order < b->member_order; });
    for (std::uint32_t i = 0; i < members.size(); ++i) {
      if (members[i]->member_order != i) fail("ReplayUnit launch membership order is not contiguous");
    }
    // Launches are appended in member order within each unit, which gives the launch row order the
    // header promises.
    for (const ReplayUnitLaunchMemberRow* member : members) add_launch(unit, *member);
  }

  void add_launch(const ReplayUnitRow& unit, const ReplayUnitLaunchMemberRow& member) {
    require_in_range(member.graph_launch_occurrence_id, profile_.graph_launch_occurrences,
                     "ReplayUnitLaunchMemberRow occurrence id is out of range");
    require_in_range(member.replay_composition_slot_id, profile_.replay_composition_slots,
                     "ReplayUnitLaunchMemberRow slot id is out of range");
    const GraphLaunchOccurrenceRow& occurrence =
        profile_.graph_launch_occurrences[member.graph_launch_occurrence_id.value];
    if (occurrence.end_ns < occurrence.start_ns) fail("GraphLaunchOccurrenceRow has a negative duration");
    // Exactly one body per occurrence is required; zero bodies and several bodies are each
    // rejected with their own message.
    const auto bodies = occurrence_bodies_.of(occurrence.id.value);
    if (bodies.size() > 1) fail("exact launch occurrence has multiple bodies");
    if (bodies.empty()) fail("exact ReplayUnitLaunchMember occurrence has no body");
    const GraphLaunchBodyRow& body = profile_.graph_launch_bodies[bodies.front()];
    const ReplayCompositionSlotRow& slot = profile_.replay_composition_slots[member.replay_composition_slot_id.value];
    require_in_range(body.replay_body_template_id, profile_.replay_body_templates,
                     "GraphLaunchBodyRow replay_body_template_id is out of range");
    require_in_range(slot.replay_body_template_id, profile_.replay_body_templates,
                     "ReplayCompositionSlotRow replay_body_template_id is out of range");
    // The body's template and the slot's template must agree; both were range-checked first, so
    // the compared values are real template ids.
    if (body.replay_body_template_id != slot.replay_body_template_id) {
      fail("composition slot replay_body_template_id does not match the launch body template");
    }
    // The launch's position is taken before the push, so each body member pushed below refers back
    // to this launch entry.
    const auto launch = static_cast<std::uint32_t>(index_.launches.size());
    index_.launches.push_back({member.id, body.id, anchors_.find(unit.id, member.id)});
    for (const std::uint32_t id : body_members_.of(body.id.value)) {
      const GraphLaunchBodyMemberRow& body_member = profile_.graph_launch_body_members[id];
      require_in_range(body_member.task_id, profile_.tasks, "GraphLaunchBodyMemberRow task id is out of range");
      const TaskRow& task = profile_.tasks[body_member.task_id.value];
      require_in_range(task.trace_event_id, profile_.trace_events, "member task has no in-range trace event");
      const TraceEventRow& event = profile_.trace_events[task.trace_event_id.value];
      // Each member task's event, and the task's source ref, are checked here because
      // body_member_row reads them without checks.
      if (event.end_ns < event.start_ns) fail("member trace event has a negative duration");
      require_in_range(task.source_ref_id, profile_.source_refs, "member task source_ref_id is out of range");
      index_.body_members.push_back({body_member.id, launch});
    }
  }

  const NativeIr& profile_;
  ExactGraphIndex& index_;
  LaunchAnchorIndex anchors_;
  IdBuckets launch_members_;
  IdBuckets body_members_;
  IdBuckets occurrence_bodies_;
};

}  // namespace

// The builder fills the index in place. If any check throws, the index is discarded and nothing is
// returned. On success, the index becomes shared and const, and both lists hold it, so it lives as
// long as either list.
ExactGraphRows build_exact_graph_rows(const NativeIr& profile, std::string_view source_kind, std::uint32_t db_idx) {
  auto index = std::make_shared<ExactGraphIndex>();
  index->profile = &profile;
  index->db_idx = db_idx;
  index->source_kind = std::string(source_kind);
  ExactGraphIndexBuilder(profile, *index).add_units();
  std::shared_ptr<const ExactGraphIndex> shared = std::move(index);
  return {ExactGraphLaunchRowList(std::make_shared<const exact_graph_rows_detail::LaunchRows>(
              exact_graph_rows_detail::LaunchRows{shared})),
          ExactGraphBodyMemberRowList(std::make_shared<const exact_graph_rows_detail::BodyMemberRows>(
              exact_graph_rows_detail::BodyMemberRows{shared}))};
}

}  // namespace quillmoth
