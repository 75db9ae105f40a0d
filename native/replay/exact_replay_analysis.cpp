/*
 * Checks every exact graph replay unit of a profile against the graph launch bodies its launch
 * members point to, and costs the launches and body members that pass. Body members are first
 * grouped by body and checked for key conflicts, and bodies are counted per launch occurrence.
 * UnitAnalyser then walks each unit's launch members in member order and resolves each one through
 * occurrence, composition slot, body and body template, stopping at the first failed check. Each
 * resolved launch appends one record per body member to the shared analysis. build_aggregates then
 * groups those records by aggregate key into duration quartiles and scheduled-work shares, and
 * inconsistent rows become issues and reason codes without stopping the analysis.
 */
#include "replay/exact_replay_analysis.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "model/durations.hpp"
#include "replay/id_buckets.hpp"

namespace quillmoth {

namespace {

using replay_detail::IdBuckets;

// True only when the id is valid and indexes into the table, so a lookup guarded by it stays in
// range.
template <class IdT, class Table>
bool resolves(IdT id, const Table& table) {
  return id.valid() && id.value < table.size();
}

// The resolved members of one launch body and what their keys show.
struct BodyMemberGroup {
  // Set once any body member row names this body, even a row whose task or trace event then fails
  // to resolve.
  bool present = false;
  // A member's task or that task's trace event is out of range; such members are left out of
  // members.
  bool evidence_missing = false;
  bool duplicate_position = false;
  bool lane_conflict = false;
  std::vector<ResolvedBodyMember> members;  // in body member id order
};

// (stream, within-stream position) repeats; streams and lane ordinals that do
// not pair one to one.
void find_key_conflicts(BodyMemberGroup& group) {
  // Sorting the (stream, task ordinal) pairs puts repeats side by side: two members on stream 5
  // with task ordinal 2 give adjacent equal pairs and set duplicate_position.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
  keys.reserve(group.members.size());
  for (const ResolvedBodyMember& m : group.members) keys.emplace_back(m.event->stream_id, m.member->task_ordinal);
  std::sort(keys.begin(), keys.end());
  group.duplicate_position = std::adjacent_find(keys.begin(), keys.end()) != keys.end();

  keys.clear();
  for (const ResolvedBodyMember& m : group.members) keys.emplace_back(m.event->stream_id, m.member->lane_ordinal);
  std::sort(keys.begin(), keys.end());
  // After dedup, each pair is one distinct stream-to-lane link, so a stream linked to two lanes
  // shows up as neighbours with the same stream, such as (5,0),(5,1).
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const auto same_first = [](const auto& a, const auto& b) { return a.first == b.first; };
  bool conflict = std::adjacent_find(keys.begin(), keys.end(), same_first) != keys.end();
  // Swapping to (lane, stream) and sorting again catches the reverse case, one lane used by two
  // streams: (5,0),(6,0) become (0,5),(0,6).
  for (auto& key : keys) std::swap(key.first, key.second);
  std::sort(keys.begin(), keys.end());
  conflict = conflict || std::adjacent_find(keys.begin(), keys.end(), same_first) != keys.end();
  group.lane_conflict = conflict;
}

// Builds one group per graph launch body, indexed by body id value. A row whose body reference
// fails raises an issue and is dropped. A row whose task or event fails only marks its group, so
// that body later fails with missing_body_member_evidence instead of looking smaller than it is.
// Conflicts are checked only after every row is in.
std::vector<BodyMemberGroup> group_body_members(const NativeIr& profile, ExactReplayAnalysis& analysis) {
  std::vector<BodyMemberGroup> groups(profile.graph_launch_bodies.size());
  for (const GraphLaunchBodyMemberRow& row : profile.graph_launch_body_members) {
    if (!resolves(row.graph_launch_body_id, profile.graph_launch_bodies)) {
      analysis.add_issue("invalid_body_member_reference", ReplayUnitId{}, ReplayUnitLaunchMemberId{},
                         "body member " + std::to_string(row.id.value) +
                             " references an invalid or out-of-range graph launch body");
      continue;
    }
    BodyMemberGroup& group = groups[row.graph_launch_body_id.value];
    group.present = true;
    if (!resolves(row.task_id, profile.tasks)) {
      group.evidence_missing = true;
      continue;
    }
    const TaskRow& task = profile.tasks[row.task_id.value];
    if (!resolves(task.trace_event_id, profile.trace_events)) {
      group.evidence_missing = true;
      continue;
    }
    group.members.push_back({&row, &task, &profile.trace_events[task.trace_event_id.value]});
  }
  for (BodyMemberGroup& group : groups) {
    if (group.present) find_key_conflicts(group);
  }
  return groups;
}

// Bodies recorded for each occurrence: the first one and how many there are.
// Occurrence ids past the table are never looked up (a launch naming one
// fails earlier), so they are not kept.
struct OccurrenceBodies {
  GraphLaunchBodyId first;
  std::uint32_t count = 0;
};

std::vector<OccurrenceBodies> bodies_by_occurrence(const NativeIr& profile) {
  std::vector<OccurrenceBodies> bodies(profile.graph_launch_occurrences.size());
  for (const GraphLaunchBodyRow& body : profile.graph_launch_bodies) {
    const GraphLaunchOccurrenceId occurrence = body.graph_launch_occurrence_id;
    if (!occurrence.valid() || occurrence.value >= bodies.size()) continue;
    OccurrenceBodies& entry = bodies[occurrence.value];
    // The post-increment test records the body id only when count goes from 0 to 1. With three
    // bodies on one occurrence, count ends at 3 and first keeps the earliest row's id.
    if (entry.count++ == 0) entry.first = body.id;
  }
  return bodies;
}

// Member kind totals and lane count as recorded on a body row or a body template row, read through
// shape_of so both can be checked against the same members.
struct MemberShape {
  std::uint32_t compute_member_count = 0;
  std::uint32_t communication_member_count = 0;
  std::uint32_t data_move_member_count = 0;
  std::uint32_t lane_count = 0;
};

template <class Row>
MemberShape shape_of(const Row& row) {
  return {row.compute_member_count, row.communication_member_count, row.data_move_member_count, row.lane_count};
}

// The members' kind counts, their stream count and lane ordinals agree with
// a body or template row.
bool shape_agrees(const std::vector<ResolvedBodyMember>& members, const MemberShape& shape) {
  std::uint32_t counts[3] = {0, 0, 0};
  std::vector<std::uint32_t> streams;
  std::vector<std::uint32_t> lanes;
  for (const ResolvedBodyMember& m : members) {
    const auto kind = static_cast<std::uint8_t>(m.member->work_kind);
    // Work kind values 0, 1 and 2 are counted against the compute, communication and data-move
    // totals in that order; any other value is counted in none of them.
    if (kind < 3) ++counts[kind];
    streams.push_back(m.event->stream_id);
    lanes.push_back(m.member->lane_ordinal);
  }
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
  if (counts[0] != shape.compute_member_count || counts[1] != shape.communication_member_count ||
      counts[2] != shape.data_move_member_count) {
    return false;
  }
  // Distinct streams and distinct lanes must be equally many and no more than lane_count, and the
  // highest lane ordinal must be below it. With lane_count 2, lanes {0,1} pass, but {0,2} fail on
  // the last test.
  if (streams.size() != lanes.size() || streams.size() > shape.lane_count) return false;
  return lanes.empty() || lanes.back() < shape.lane_count;
}

// Every member's trace event must be on the given device; an empty list passes.
bool confined_to_device(const std::vector<ResolvedBodyMember>& members, std::uint32_t device_id) {
  return std::all_of(members.begin(), members.end(),
                     [&](const ResolvedBodyMember& m) { return m.event->device_id == device_id; });
}

// Builds the body member groups and the per-occurrence body counts once, in the constructor, then
// reads them for every launch of every unit. Building the groups raises its issues before any unit
// is examined. Units, member records, counters and issues are written straight into the analysis
// it was given.
class UnitAnalyser {
 public:
  UnitAnalyser(const NativeIr& profile, ExactReplayAnalysis& analysis)
      : profile_(profile),
        analysis_(analysis),
        groups_(group_body_members(profile, analysis)),
        bodies_(bodies_by_occurrence(profile)) {}

  // Units are appended in replay_units table order; aggregate_key_of later finds a unit in this
  // vector by its replay_unit_id value.
  void analyse_units(const IdBuckets& launch_members) {
    analysis_.units.reserve(profile_.replay_units.size());
    for (const ReplayUnitRow& row : profile_.replay_units) {
      analysis_.units.push_back(analyse_unit(row, launch_members.of(row.id.value)));
    }
  }

 private:
  // An invalid template still lets the unit be built and its launches listed, each failing with
  // invalid_unit_graph_template, so the launch count and reason codes stay filled in.
  ReplayCostUnit analyse_unit(const ReplayUnitRow& row, std::span<const std::uint32_t> member_ids) {
    ReplayCostUnit unit;
    unit.replay_unit_id = row.id;
    unit.graph_template_id = row.graph_template_id;
    unit.source_ref_id = row.source_ref_id;
    const bool template_valid = resolves(row.graph_template_id, profile_.graph_templates);
    if (!template_valid) {
      analysis_.add_issue("invalid_unit_graph_template", row.id, ReplayUnitLaunchMemberId{},
                          "replay unit references an invalid or out-of-range graph template");
    }
    // A unit with no launch members counts as unsupported and keeps launch_member_count at 0.
    if (member_ids.empty()) {
      unit.reason_codes.push_back("empty_replay_unit");
      ++analysis_.unsupported_unit_count;
      return unit;
    }
    std::vector<const ReplayUnitLaunchMemberRow*> members;
    members.reserve(member_ids.size());
    for (const std::uint32_t id : member_ids) members.push_back(&profile_.replay_unit_launch_members[id]);
    // Already in id order, so a stable sort by member order breaks ties by id.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->member_order < b->member_order; });
    unit.launch_member_count = static_cast<std::uint32_t>(members.size());
    // At most one gap issue is raised per unit: orders {0,1,3} fail at i = 2, duplicates {0,0,1}
    // fail at i = 1, and the loop then stops.
    for (std::uint32_t i = 0; i < members.size(); ++i) {
      if (members[i]->member_order == i) continue;
      analysis_.add_issue("member_order_gap", row.id, ReplayUnitLaunchMemberId{},
                          "recorded member_order is not a contiguous 0..n-1 sequence");
      break;
    }
    bool failed = false;
    // Every launch is resolved even after one fails, so the unit and analysis counters cover all
    // of them.
    for (const ReplayUnitLaunchMemberRow* member : members) {
      unit.launches.push_back(resolve_launch(row, *member, template_valid));
      const ReplayCostLaunch& launch = unit.launches.back();
      if (launch.supported) {
        ++unit.resolved_launch_count;
        ++analysis_.resolved_launch_count;
      } else {
        failed = true;
        ++analysis_.unresolved_launch_count;
        unit.reason_codes.push_back(launch.reason_code);
      }
    }
    // Sorting then unique keeps each failure reason once, so three failed launches with two
    // distinct reasons leave two codes.
    std::sort(unit.reason_codes.begin(), unit.reason_codes.end());
    unit.reason_codes.erase(std::unique(unit.reason_codes.begin(), unit.reason_codes.end()), unit.reason_codes.end());
    unit.all_launches_resolved = !failed;
    // These three counters split the units the same way replay_unit_support_status does.
    if (!failed) {
      ++analysis_.supported_unit_count;
    } else if (unit.resolved_launch_count != 0) {
      ++analysis_.partial_unit_count;
    } else {
      ++analysis_.unsupported_unit_count;
    }
    return unit;
  }

  // Runs the checks in a fixed order and returns at the first one that fails, so reason_code names
  // that check. Slot role, slot order and body template are set as soon as the slot resolves, so
  // they stay on launches that fail later. Some failures also raise an issue; the rest give only a
  // reason code.
  ReplayCostLaunch resolve_launch(const ReplayUnitRow& unit, const ReplayUnitLaunchMemberRow& member,
                                  bool template_valid) {
    ReplayCostLaunch launch;
    launch.launch_member_id = member.id;
    launch.member_order = member.member_order;
    launch.graph_launch_occurrence_id = member.graph_launch_occurrence_id;
    launch.composition_slot_id = member.replay_composition_slot_id;
    // fail records the reason, raises an issue only when an issue code is given, and returns a
    // copy of the launch as it stands.
    const auto fail = [&](std::string_view reason, std::string_view issue = {}, std::string detail = {}) {
      launch.reason_code = reason;
      if (!issue.empty()) analysis_.add_issue(std::string(issue), unit.id, member.id, std::move(detail));
      return launch;
    };
    // The unit already raised invalid_unit_graph_template once, so no issue is repeated for each
    // launch.
    if (!template_valid) return fail("invalid_unit_graph_template");
    if (!resolves(member.graph_launch_occurrence_id, profile_.graph_launch_occurrences)) {
      return fail("invalid_launch_occurrence", "invalid_launch_occurrence",
                  "launch member references an invalid or out-of-range graph launch occurrence");
    }
    if (!resolves(member.replay_composition_slot_id, profile_.replay_composition_slots)) {
      return fail("missing_replay_composition_slot");
    }
    const ReplayCompositionSlotRow& slot = profile_.replay_composition_slots[member.replay_composition_slot_id.value];
    launch.slot_role = slot.slot_role;
    launch.slot_order = slot.slot_index;
    launch.replay_body_template_id = slot.replay_body_template_id;
    if (!resolves(slot.replay_body_template_id, profile_.replay_body_templates)) {
      return fail("slot_missing_body_template");
    }
    // Indexing is in range because the occurrence id resolved above and bodies_ has one entry per
    // occurrence row.
    const OccurrenceBodies& bodies = bodies_[member.graph_launch_occurrence_id.value];
    if (bodies.count == 0) return fail("missing_graph_launch_body");
    // Exactly one body must be recorded for the occurrence; with two or more, the launch fails
    // instead of picking one.
    if (bodies.count > 1) return fail("ambiguous_graph_launch_body");
    const GraphLaunchBodyRow& body = profile_.graph_launch_bodies[bodies.first.value];
    // The body must name a template, and it must be the same template as the slot's.
    if (!body.replay_body_template_id.valid() || body.replay_body_template_id != slot.replay_body_template_id) {
      return fail("body_template_mismatch");
    }
    const BodyMemberGroup& group = groups_[body.id.value];
    // Not present means no body member row named this body at all.
    if (!group.present) return fail("empty_graph_launch_body");
    const std::string body_text = std::to_string(body.id.value);
    // Evidence is checked before the key conflicts, because those conflicts were computed only
    // over the members that resolved.
    if (group.evidence_missing) {
      return fail("missing_body_member_evidence", "invalid_body_member_reference",
                  "body " + body_text + " has a body member with an invalid task or trace event reference");
    }
    if (group.members.empty()) return fail("empty_graph_launch_body");
    if (group.duplicate_position) {
      return fail("duplicate_within_stream_position", "duplicate_within_stream_position",
                  "body " + body_text + " repeats a (stream, within-stream position) key");
    }
    if (group.lane_conflict) {
      return fail("stream_lane_inconsistency", "stream_lane_inconsistency",
                  "streams of body " + body_text + " do not map one-to-one to nonempty lane ordinals");
    }
    // The members are checked first against the body row's own summary and then against its
    // template, and each check has its own reason code.
    if (!shape_agrees(group.members, shape_of(body))) {
      return fail("body_membership_summary_mismatch", "body_membership_summary_mismatch",
                  "body " + body_text + " member kinds or stream topology disagree with the observed-body summary");
    }
    // This index is in range because the body's template equals the slot's template, which
    // resolved above.
    if (!shape_agrees(group.members, shape_of(profile_.replay_body_templates[body.replay_body_template_id.value]))) {
      return fail("body_template_shape_mismatch", "body_template_shape_mismatch",
                  "body " + body_text + " member kinds or stream topology disagree with the referenced body template");
    }
    const GraphLaunchOccurrenceRow& occurrence =
        profile_.graph_launch_occurrences[member.graph_launch_occurrence_id.value];
    // Every member's trace event must carry the occurrence's device id.
    if (!confined_to_device(group.members, occurrence.device_id)) {
      return fail("body_device_mismatch", "body_device_mismatch",
                  "body " + body_text + " is not confined to its graph-launch device");
    }
    launch.supported = true;
    launch.body_id = body.id;
    record_members(unit, member, slot, body, group.members, launch);
    return launch;
  }

  void record_members(const ReplayUnitRow& unit, const ReplayUnitLaunchMemberRow& member,
                      const ReplayCompositionSlotRow& slot, const GraphLaunchBodyRow& body,
                      const std::vector<ResolvedBodyMember>& resolved, ReplayCostLaunch& launch) {
    // The body summary fills the launch totals; the members are then recorded one by one and
    // summarised per stream.
    const BodySummary summary = summarize_body_members(resolved);
    launch.member_count = summary.member_count;
    launch.task_sum_ns = summary.task_sum_ns;
    launch.busy_union_ns = summary.busy_union_ns;
    launch.envelope_ns = summary.envelope_ns;
    launch.compute_ns = summary.compute_ns;
    launch.communication_ns = summary.communication_ns;
    launch.data_move_ns = summary.data_move_ns;
    // Durations summing past the 64-bit range keep the launch, but no member
    // share is taken of a sum held at its limit.
    const bool shares_exact = !summary.sums_clipped;
    if (!shares_exact) {
      analysis_.add_issue("duration_sum_out_of_range", unit.id, member.id,
                          "body " + std::to_string(body.id.value) +
                              " member durations sum past the 64-bit nanosecond range");
    }

    // A copy is sorted by lane, task ordinal, start and member id. That fixes the order of the
    // member records and of the members inside each stream summary.
    std::vector<ResolvedBodyMember> sorted = resolved;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ResolvedBodyMember& a, const ResolvedBodyMember& b) {
      return std::tuple(a.member->lane_ordinal, a.member->task_ordinal, a.event->start_ns, a.member->id.value) <
             std::tuple(b.member->lane_ordinal, b.member->task_ordinal, b.event->start_ns, b.member->id.value);
    });
    // The launch start is the earliest start over all members, not the start of the first sorted
    // member. resolved is never empty here, because a group without members fails earlier.
    std::int64_t launch_start = sorted.front().event->start_ns;
    for (const ResolvedBodyMember& m : sorted) launch_start = std::min(launch_start, m.event->start_ns);

    // std::map keeps the streams in ascending id order, which is the order launch.streams gets.
    std::map<std::uint32_t, std::vector<ResolvedBodyMember>> streams;
    for (const ResolvedBodyMember& m : sorted) {
      streams[m.event->stream_id].push_back(m);
      analysis_.members.push_back(
          member_record(unit, member, slot, body, m, launch_start, summary.task_sum_ns, shares_exact));
    }
    launch.streams.reserve(streams.size());
    for (const auto& [stream_id, stream_members] : streams) append_stream_summary(stream_members, launch.streams);
  }

  ReplayCostMember member_record(const ReplayUnitRow& unit, const ReplayUnitLaunchMemberRow& member,
                                 const ReplayCompositionSlotRow& slot, const GraphLaunchBodyRow& body,
                                 const ResolvedBodyMember& m, std::int64_t launch_start, std::int64_t task_sum_ns,
                                 bool share_exact) {
    ReplayCostMember record;
    record.replay_unit_id = unit.id;
    record.launch_member_id = member.id;
    record.member_order = member.member_order;
    record.graph_launch_occurrence_id = member.graph_launch_occurrence_id;
    record.composition_slot_id = member.replay_composition_slot_id;
    record.slot_role = slot.slot_role;
    record.slot_order = slot.slot_index;
    record.replay_body_template_id = body.replay_body_template_id;
    record.body_id = body.id;
    record.body_member_id = m.member->id;
    record.device_id = m.event->device_id;
    record.stream_id = m.event->stream_id;
    record.lane_ordinal = m.member->lane_ordinal;
    record.task_ordinal = m.member->task_ordinal;
    record.kind = m.member->work_kind;
    record.task_id = m.member->task_id;
    record.trace_event_id = m.task->trace_event_id;
    record.source_ref_id = m.task->source_ref_id;
    record.identity = member_identity(unit, member, *m.member, *m.task);
    record.raw_task_id = m.task->task_id;
    record.start_ns = m.event->start_ns;
    record.end_ns = m.event->end_ns;
    record.duration_ns = clipped_duration_ns(record.start_ns, record.end_ns);
    // Relative times count from launch_start, the earliest start among the launch's members.
    record.relative_start_ns = clamp_to_int64_ns(duration_ns_wide(launch_start, record.start_ns));
    record.relative_end_ns = clamp_to_int64_ns(duration_ns_wide(launch_start, record.end_ns));
    record.scheduled_work_denominator_body_task_sum_ns = task_sum_ns;
    // A share needs a nonzero task sum that was not clipped: a 250 ns member of a 1000 ns task sum
    // gets 250000 ppm. Otherwise the share stays unsupported at 0, while the denominator is still
    // recorded.
    if (task_sum_ns != 0 && share_exact) {
      record.scheduled_work_share_supported = true;
      record.scheduled_work_share_ppm = static_cast<std::int64_t>(scheduled_work_share_ppm(
          static_cast<std::uint64_t>(record.duration_ns), static_cast<std::uint64_t>(task_sum_ns)));
    }
    return record;
  }

  // op_name takes precedence over comm_name when both are valid. An out-of-range symbol raises
  // invalid_member_identity and is then treated as missing, so it also raises
  // missing_member_identity. Members left without an identity are skipped by build_aggregates.
  SymbolId member_identity(const ReplayUnitRow& unit, const ReplayUnitLaunchMemberRow& launch,
                           const GraphLaunchBodyMemberRow& member, const TaskRow& task) {
    SymbolId identity = task.op_name.valid() ? task.op_name : task.comm_name;
    const std::string member_text = std::to_string(member.id.value);
    if (identity.valid() && identity.value >= profile_.symbols.size()) {
      analysis_.add_issue("invalid_member_identity", unit.id, launch.id,
                          "body member " + member_text + " has an out-of-range identity symbol");
      identity = SymbolId{};
    }
    if (!identity.valid()) {
      analysis_.add_issue("missing_member_identity", unit.id, launch.id,
                          "body member " + member_text + " has no op or communication identity");
    }
    return identity;
  }

  const NativeIr& profile_;
  ExactReplayAnalysis& analysis_;
  std::vector<BodyMemberGroup> groups_;
  std::vector<OccurrenceBodies> bodies_;
};

// Raises one orphan issue per launch member whose unit id does not resolve. It then buckets launch
// member indexes by unit id value over replay_units.size() buckets, and analyse_units reads one
// bucket per unit row.
IdBuckets launch_members_by_unit(const NativeIr& profile, ExactReplayAnalysis& analysis) {
  for (const ReplayUnitLaunchMemberRow& row : profile.replay_unit_launch_members) {
    if (!resolves(row.replay_unit_id, profile.replay_units)) {
      analysis.add_issue("orphan_replay_unit_launch_member", row.replay_unit_id, row.id, "");
    }
  }
  return IdBuckets(profile.replay_unit_launch_members, profile.replay_units.size(),
                   [](const ReplayUnitLaunchMemberRow& row) { return row.replay_unit_id.value; });
}

// The graph template comes from the member's unit, not from the member record, which does not hold
// it.
ReplayCostAggregate aggregate_key_of(const ExactReplayAnalysis& analysis, const ReplayCostMember& member) {
  ReplayCostAggregate key;
  key.graph_template_id = analysis.units[member.replay_unit_id.value].graph_template_id;
  key.device_id = member.device_id;
  key.slot_role = member.slot_role;
  key.replay_body_template_id = member.replay_body_template_id;
  key.stream_id = member.stream_id;
  key.task_ordinal = member.task_ordinal;
  key.identity = member.identity;
  return key;
}

// Sorts in place and counts distinct values without erasing the tail: {3,1,3} sorts to {1,3,3} and
// gives 2.
std::uint32_t distinct_count(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  return static_cast<std::uint32_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// One aggregate over the members (indexes into analysis.members) of one key.
ReplayCostAggregate aggregate_members(const ExactReplayAnalysis& analysis, std::span<const std::uint32_t> indexes) {
  // Callers pass a nonempty run of members that share one key, so the first member supplies the
  // key and the kind.
  const ReplayCostMember& first = analysis.members[indexes.front()];
  ReplayCostAggregate aggregate = aggregate_key_of(analysis, first);
  aggregate.kind = first.kind;
  std::vector<std::uint32_t> units;
  std::vector<std::uint32_t> launches;
  std::vector<std::int64_t> durations;
  units.reserve(indexes.size());
  launches.reserve(indexes.size());
  durations.reserve(indexes.size());
  // Summed wide: each contributor's duration is part of its own launch's
  // task sum, so the numerator never passes the denominator, and a
  // denominator past INT64_MAX leaves the share unsupported.
  unsigned __int128 numerator = 0;
  unsigned __int128 denominator = 0;
  bool share_supported = true;
  for (const std::uint32_t index : indexes) {
    const ReplayCostMember& member = analysis.members[index];
    units.push_back(member.replay_unit_id.value);
    launches.push_back(member.launch_member_id.value);
    durations.push_back(member.duration_ns);
    numerator += static_cast<std::uint64_t>(member.duration_ns);
    denominator += static_cast<std::uint64_t>(member.scheduled_work_denominator_body_task_sum_ns);
    share_supported = share_supported && member.scheduled_work_share_supported;
    // Kind and lane are not part of the key, so contributors can disagree on them; any
    // disagreement turns off the duration quartiles.
    if (member.kind != first.kind) aggregate.kind_consistent = false;
    if (member.lane_ordinal != first.lane_ordinal) aggregate.lane_consistent = false;
  }
  aggregate.member_occurrence_count = static_cast<std::uint32_t>(durations.size());
  aggregate.replay_unit_count = distinct_count(units);
  aggregate.launch_member_count = distinct_count(launches);
  aggregate.distribution_supported = aggregate.kind_consistent && aggregate.lane_consistent;
  if (aggregate.distribution_supported) {
    // With durations {10,20,30,40}, quartile 1 takes index (1*3+2)/4 = 1, which is 20, and
    // quartile 3 takes index (9+2)/4 = 2, which is 30. The median is (20+30)/2 = 25.
    aggregate.duration_p25_ns = pick_quartile(durations, 1);
    aggregate.duration_median_ns = pick_median(durations);
    aggregate.duration_p75_ns = pick_quartile(durations, 3);
  }
  // Two members of 100 and 300 ns, from launches whose task sums are 1000 ns each, give 400 over
  // 2000, which is 200000 ppm. A denominator past INT64_MAX gets no share and is stored as
  // INT64_MAX.
  const bool denominator_fits = denominator <= INT64_MAX;
  aggregate.scheduled_work_share_supported = share_supported && denominator != 0 && denominator_fits;
  if (aggregate.scheduled_work_share_supported) {
    aggregate.scheduled_work_share_ppm = static_cast<std::int64_t>(
        scheduled_work_share_ppm(static_cast<std::uint64_t>(numerator), static_cast<std::uint64_t>(denominator)));
  }
  aggregate.scheduled_work_denominator_body_task_sum_ns =
      denominator_fits ? static_cast<std::int64_t>(denominator) : INT64_MAX;
  return aggregate;
}

// The aggregate key of a member, compared as aggregate_key_less compares.
auto member_key(const ExactReplayAnalysis& analysis, const ReplayCostMember& m) {
  return std::tuple(analysis.units[m.replay_unit_id.value].graph_template_id.value, m.device_id,
                    static_cast<std::uint8_t>(m.slot_role), m.replay_body_template_id.value, m.stream_id,
                    m.task_ordinal, m.identity.value);
}

// Only members with a valid identity are aggregated. The stable sort keeps members with equal keys
// in record order, and each run of equal keys becomes one aggregate, so the aggregates come out in
// aggregate_key_less order.
void build_aggregates(ExactReplayAnalysis& analysis) {
  std::vector<std::uint32_t> order;
  order.reserve(analysis.members.size());
  for (std::uint32_t i = 0; i < analysis.members.size(); ++i) {
    if (analysis.members[i].identity.valid()) order.push_back(i);
  }
  const auto key_less = [&](std::uint32_t a, std::uint32_t b) {
    return member_key(analysis, analysis.members[a]) < member_key(analysis, analysis.members[b]);
  };
  std::stable_sort(order.begin(), order.end(), key_less);
  for (std::size_t begin = 0; begin < order.size();) {
    // Since order is sorted, an entry not greater than the run's first has an equal key, so end
    // stops at the first larger key.
    std::size_t end = begin + 1;
    while (end < order.size() && !key_less(order[begin], order[end])) ++end;
    analysis.aggregates.push_back(aggregate_members(analysis, std::span(order).subspan(begin, end - begin)));
    begin = end;
  }
}

}  // namespace

// Mirrors the supported, partial and unsupported split that analyse_unit counts.
std::string_view replay_unit_support_status(const ReplayCostUnit& unit) {
  if (unit.all_launches_resolved) return "supported";
  return unit.resolved_launch_count != 0 ? "partial" : "unsupported";
}

// Compares the same seven fields in the same order as member_key does, so aggregates built in
// member_key order are already sorted by this.
bool aggregate_key_less(const ReplayCostAggregate& a, const ReplayCostAggregate& b) {
  return std::tuple(a.graph_template_id.value, a.device_id, static_cast<std::uint8_t>(a.slot_role),
                    a.replay_body_template_id.value, a.stream_id, a.task_ordinal, a.identity.value) <
         std::tuple(b.graph_template_id.value, b.device_id, static_cast<std::uint8_t>(b.slot_role),
                    b.replay_body_template_id.value, b.stream_id, b.task_ordinal, b.identity.value);
}

// A profile without replay units gets one reason code and one issue, and is returned with no
// units, members or aggregates.
ExactReplayAnalysis validate_exact_replay_units(const NativeIr& profile) {
  ExactReplayAnalysis analysis;
  if (profile.replay_units.size() == 0) {
    analysis.reason_codes.push_back("no_replay_units");
    analysis.add_issue("no_replay_units", ReplayUnitId{}, ReplayUnitLaunchMemberId{},
                       "input contains no exact replay-unit occurrences");
    return analysis;
  }
  analysis.members.reserve(profile.graph_launch_body_members.size());
  {
    // The body member groups go before the aggregates are built.
    UnitAnalyser analyser(profile, analysis);
    // Bucketing happens after the analyser is built, so the orphan launch member issues follow the
    // body member issues raised in its constructor.
    const IdBuckets launch_members = launch_members_by_unit(profile, analysis);
    analyser.analyse_units(launch_members);
  }
  // Aggregation reads only analysis.members and analysis.units, so it runs after every unit is in.
  build_aggregates(analysis);
  return analysis;
}

}  // namespace quillmoth
