/*
 * Builds, from a native profile, an index of graph replays, of the device events that overlap each
 * replay's launch interval (envelopes), and of replay composition regions. It then exposes that
 * index through three row lists that format output rows only when they are read.
 * GraphReplayIndexBuilder checks ids, sorts replay units by device, launch start and unit id, and
 * sweeps each device's non-launch events forward with a cursor, so no event is passed over twice.
 * The index keeps a pointer to the profile, and the row methods recompute identity texts from it
 * on every read. The three lists share ownership of one const index.
 */
#include "replay/graph_replay_rows.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"
#include "model/row_id_prefixes.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/id_buckets.hpp"

namespace quillmoth {

namespace {

using graph_replay_rows_detail::EnvelopeEntry;
using graph_replay_rows_detail::GraphReplayIndex;
using graph_replay_rows_detail::RegionEntry;
using graph_replay_rows_detail::ReplayEntry;
using replay_detail::IdBuckets;

// Throws `message` when the id is invalid or not below the table's size; for example, value 5
// against a 5-row table throws. Later code indexes tables directly with ids that have passed this
// check.
template <class IdT, class Table>
void require_in_range(IdT id, const Table& table, const char* message) {
  if (!id.valid() || id.value >= table.size()) throw std::invalid_argument(message);
}

// Source table names and the source kind compared against in add_replay and region_row. They
// choose the ACLGraph identities, the correlation lookup and the region provider.
constexpr std::string_view kAclGraphUnitTable = "ACLGRAPH_REPLAY_UNIT";
constexpr std::string_view kGraphTraceTable = "CUPTI_ACTIVITY_KIND_GRAPH_TRACE";
constexpr std::string_view kNsysSourceKind = "cuda_nsys_sqlite";

// The texts a replay row and its envelopes share.
struct ReplayIdentity {
  std::string graph_event_id;
  std::string graph_kind;
  std::string graph_id;
  std::string graph_exec_id;
};

// ACLGraph replays get prefixed template and replay unit ids, so each replay has its own exec id.
// Other replays use the template's body_sequence_hash as graph id and the prefixed template id as
// exec id, so every replay of one template shares both. A provider of "cuda" gives graph_kind
// "cuda_graph_replay". The indexing assumes check_units has run.
ReplayIdentity replay_identity(const NativeIr& profile, const ReplayEntry& entry) {
  const ReplayUnitRow& unit = profile.replay_units[entry.replay_unit_id.value];
  ReplayIdentity identity;
  identity.graph_event_id = format_trace_event_id(unit.launch_trace_event_id);
  identity.graph_kind = std::string(entry.graph_provider) + "_graph_replay";
  if (entry.aclgraph) {
    identity.graph_id = prefixed_id(kAclGraphTemplateIdPrefix, unit.graph_template_id.value);
    identity.graph_exec_id = prefixed_id(kAclGraphReplayUnitIdPrefix, unit.id.value);
  } else {
    identity.graph_id = std::to_string(profile.graph_templates[unit.graph_template_id.value].body_sequence_hash);
    identity.graph_exec_id = prefixed_id(kNativeGraphTemplateIdPrefix, unit.graph_template_id.value);
  }
  return identity;
}

// The events of one device in (start, end, id) order, how far replays have
// consumed them and those still open at the last replay's start, in start
// order.
struct DeviceSweep {
  std::vector<TraceEventId> events;
  // Index of the first event in `events` that no replay on this device has taken yet; it only
  // moves forward.
  std::size_t cursor = 0;
  std::vector<TraceEventId> active;
};

// Fills the GraphReplayIndex it is given by appending to its replays, envelopes and regions
// vectors. It throws std::invalid_argument on the first inconsistent row.
class GraphReplayIndexBuilder {
 public:
  GraphReplayIndexBuilder(const NativeIr& profile, GraphReplayIndex& index) : profile_(profile), index_(index) {}

  // The order of steps matters. Kernel marks must exist before add_envelope reads them.
  // check_units must run before index_device_events, because it fills launch_events_, and before
  // the sort, because launch_event indexes with the ids it checks. The sort gives sweep_device
  // each device's replays in start order.
  void build() {
    mark_kernel_events();
    // Launch member rows grouped by replay unit id; rows whose unit id is out of range join no
    // group.
    const IdBuckets launch_members(profile_.replay_unit_launch_members, profile_.replay_units.size(),
                                   [](const ReplayUnitLaunchMemberRow& row) { return row.replay_unit_id.value; });
    std::vector<ReplayUnitId> units = check_units();
    index_device_events();
    // Ties on device and start are broken by unit id, so the replay order, and with it the
    // envelope order, does not depend on table order.
    std::sort(units.begin(), units.end(), [&](ReplayUnitId a, ReplayUnitId b) {
      const TraceEventRow& ea = launch_event(a);
      const TraceEventRow& eb = launch_event(b);
      return std::tuple(ea.device_id, ea.start_ns, a.value) < std::tuple(eb.device_id, eb.start_ns, b.value);
    });
    add_regions();
    index_.replays.reserve(units.size());
    // Each replay's index is its push position, which the envelopes of that replay store.
    for (const ReplayUnitId unit : units) add_replay(profile_.replay_units[unit.value], launch_members.of(unit.value));
  }

 private:
  const TraceEventRow& launch_event(ReplayUnitId unit) const {
    return profile_.trace_events[profile_.replay_units[unit.value].launch_trace_event_id.value];
  }

  // A trace event counts as a kernel when any task pointing at it has an op type, op name or comm
  // name. Tasks with an invalid or out-of-range event id are skipped instead of throwing.
  void mark_kernel_events() {
    kernel_events_.assign(profile_.trace_events.size(), false);
    for (const TaskRow& task : profile_.tasks) {
      if (!task.trace_event_id.valid() || task.trace_event_id.value >= kernel_events_.size()) continue;
      if (task.op_type.valid() || task.op_name.valid() || task.comm_name.valid()) {
        kernel_events_[task.trace_event_id.value] = true;
      }
    }
  }

  // Validates every unit's launch event, graph template and source ref, and marks the launch
  // events so index_device_events leaves them out. As a result no launch event ever becomes an
  // envelope child. The unit ids are returned in table order.
  std::vector<ReplayUnitId> check_units() {
    launch_events_.assign(profile_.trace_events.size(), false);
    std::vector<ReplayUnitId> units;
    units.reserve(profile_.replay_units.size());
    for (const ReplayUnitRow& unit : profile_.replay_units) {
      require_in_range(unit.launch_trace_event_id, profile_.trace_events,
                       "ReplayUnitRow launch_trace_event_id is out of range");
      require_in_range(unit.graph_template_id, profile_.graph_templates,
                       "ReplayUnitRow graph_template_id is out of range");
      require_in_range(unit.source_ref_id, profile_.source_refs, "ReplayUnitRow source_ref_id is out of range");
      launch_events_[unit.launch_trace_event_id.value] = true;
      units.push_back(unit.id);
    }
    return units;
  }

  // Groups every non-launch event by device and sorts each group by (start, end, id). That is the
  // order in which sweep_device consumes them and in which each replay's envelopes come out.
  void index_device_events() {
    for (const TraceEventRow& event : profile_.trace_events) {
      if (!launch_events_[event.id.value]) devices_[event.device_id].events.push_back(event.id);
    }
    for (auto& [device, sweep] : devices_) {
      std::sort(sweep.events.begin(), sweep.events.end(), [&](TraceEventId a, TraceEventId b) {
        const TraceEventRow& ea = profile_.trace_events[a.value];
        const TraceEventRow& eb = profile_.trace_events[b.value];
        return std::tuple(ea.start_ns, ea.end_ns, a.value) < std::tuple(eb.start_ns, eb.end_ns, b.value);
      });
    }
  }

  // Counts the member rows of each region, checking each member's region and launch occurrence
  // ids. It then checks each region's candidate, its launch bounds, that its duration is not
  // negative, and that observed_launch_count equals the member count. For example, 3 members
  // against an observed count of 4 throws. A zero duration (end equal to start) passes.
  void add_regions() {
    std::vector<std::uint32_t> member_counts(profile_.replay_composition_regions.size(), 0);
    for (const ReplayCompositionRegionMemberRow& member : profile_.replay_composition_region_members) {
      require_in_range(member.region_id, profile_.replay_composition_regions,
                       "ReplayCompositionRegionMemberRow region id is out of range");
      require_in_range(member.graph_launch_occurrence_id, profile_.graph_launch_occurrences,
                       "ReplayCompositionRegionMemberRow launch id is out of range");
      ++member_counts[member.region_id.value];
    }
    index_.regions.reserve(profile_.replay_composition_regions.size());
    for (const ReplayCompositionRegionRow& region : profile_.replay_composition_regions) {
      require_in_range(region.candidate_id, profile_.replay_composition_candidates,
                       "ReplayCompositionRegionRow candidate id is out of range");
      require_in_range(region.first_launch_occurrence_id, profile_.graph_launch_occurrences,
                       "ReplayCompositionRegionRow launch bounds are out of range");
      require_in_range(region.last_launch_occurrence_id, profile_.graph_launch_occurrences,
                       "ReplayCompositionRegionRow launch bounds are out of range");
      if (region.end_ns < region.start_ns) {
        throw std::invalid_argument("ReplayCompositionRegionRow has a negative duration");
      }
      if (member_counts[region.id.value] != region.observed_launch_count) {
        throw std::invalid_argument("ReplayCompositionRegionRow observed launch count disagrees with region membership");
      }
      index_.regions.push_back({region.id, member_counts[region.id.value]});
    }
  }

  void add_replay(const ReplayUnitRow& unit, std::span<const std::uint32_t> launch_members) {
    const std::string_view table = profile_.source_refs[unit.source_ref_id.value].source_table;
    ReplayEntry entry;
    entry.replay_unit_id = unit.id;
    // A replay is ACLGraph exactly when its source table is the ACL unit table; the source kind
    // plays no part here.
    entry.aclgraph = table == kAclGraphUnitTable;
    entry.graph_provider = replay_unit_graph_provider(table, index_.source_kind);
    entry.launch_member_count = static_cast<std::uint32_t>(launch_members.size());
    const bool cuda = index_.source_kind == kNsysSourceKind || table == kGraphTraceTable;
    // The correlation is looked up only for non-ACL CUDA replays that belong to a composition
    // region; all other replays keep has_correlation false.
    if (!entry.aclgraph && cuda && unit.replay_composition_region_id.valid()) {
      find_shared_correlation(launch_members, entry);
    }
    // The size before the push equals this entry's final position. The sweep records it in each
    // envelope before the entry itself is appended.
    const auto replay = static_cast<std::uint32_t>(index_.replays.size());
    sweep_device(launch_event(unit.id), replay, entry);
    index_.replays.push_back(entry);
  }

  // The correlation id every launch member's occurrence carries, when they
  // all carry the same one.
  void find_shared_correlation(std::span<const std::uint32_t> launch_members, ReplayEntry& entry) const {
    // Returns early on the first negative id or the first mismatch, leaving has_correlation false.
    // With no members at all, `seen` stays false. For example, 7,7,7 gives 7; 7,8 gives none; 7,-1
    // gives none.
    bool seen = false;
    std::int64_t shared = 0;
    for (const std::uint32_t id : launch_members) {
      const ReplayUnitLaunchMemberRow& member = profile_.replay_unit_launch_members[id];
      require_in_range(member.graph_launch_occurrence_id, profile_.graph_launch_occurrences,
                       "ReplayUnitLaunchMemberRow occurrence id is out of range");
      const std::int64_t correlation =
          profile_.graph_launch_occurrences[member.graph_launch_occurrence_id.value].correlation_id;
      if (correlation < 0 || (seen && correlation != shared)) return;
      shared = correlation;
      seen = true;
    }
    entry.has_correlation = seen;
    entry.correlation_id = shared;
  }

  // Replays of a device come in start order, so each event is consumed once;
  // the active list holds, in start order, the consumed events that may still
  // overlap a later replay, and only its part starting before this replay's
  // end is examined.
  void sweep_device(const TraceEventRow& launch, std::uint32_t replay, ReplayEntry& entry) {
    const auto found = devices_.find(launch.device_id);
    // A device with no non-launch events gives this replay zero envelopes and zero totals.
    if (found == devices_.end()) return;
    DeviceSweep& sweep = found->second;
    const std::int64_t start = launch.start_ns;
    const std::int64_t end = launch.end_ns;
    // Takes every untaken event that starts before this replay's end. An event that ends at or
    // before this replay's start is dropped for good. It cannot overlap a later replay on this
    // device, because those start no earlier.
    while (sweep.cursor < sweep.events.size()) {
      const TraceEventId next = sweep.events[sweep.cursor];
      const TraceEventRow& event = profile_.trace_events[next.value];
      // Intervals are half-open. With a launch of [100,200), an event starting at 200 does not
      // overlap it, and since events are in start order, none after it do either.
      if (event.start_ns >= end) break;
      ++sweep.cursor;
      if (event.end_ns > start) sweep.active.push_back(next);
    }
    // Compacts the active list in place while enveloping. Entries that ended by `start` are
    // removed. The loop stops at the first entry starting at or after `end`, which can happen when
    // this replay ends before an earlier one. Entries from that point on keep their place. For
    // example, with a launch of [100,200) and active entries [50,120), [90,95), [150,300), the
    // second is dropped and the other two are enveloped.
    std::size_t kept = 0;
    std::size_t i = 0;
    for (; i < sweep.active.size(); ++i) {
      const TraceEventId id = sweep.active[i];
      const TraceEventRow& child = profile_.trace_events[id.value];
      if (child.start_ns >= end) break;
      if (child.end_ns <= start) continue;
      sweep.active[kept++] = id;
      add_envelope(entry, replay, child, start, end);
    }
    sweep.active.erase(sweep.active.begin() + static_cast<std::ptrdiff_t>(kept),
                       sweep.active.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Overlap is the clamped intersection in ns, divided by 1000 to give µs; a child of [150,300) in
  // a launch of [100,200) adds 50 ns, or 0.05 µs. Every overlapping event adds to the event
  // totals, and only kernel-marked ones add to the kernel totals.
  void add_envelope(ReplayEntry& entry, std::uint32_t replay, const TraceEventRow& child, std::int64_t start,
                    std::int64_t end) {
    const std::int64_t overlap = std::max<std::int64_t>(
        0, std::min(end, child.end_ns) - std::max(start, child.start_ns));
    const double overlap_us = static_cast<double>(overlap) / 1000.0;
    ++entry.enclosed_event_count;
    entry.enclosed_event_us += overlap_us;
    if (kernel_events_[child.id.value]) {
      ++entry.enclosed_kernel_count;
      entry.enclosed_kernel_us += overlap_us;
    }
    index_.envelopes.push_back({replay, child.id});
  }

  const NativeIr& profile_;
  GraphReplayIndex& index_;
  // Both bit vectors are indexed by trace event id. devices_ is keyed by device id and holds only
  // devices that have non-launch events.
  std::vector<bool> kernel_events_;
  std::vector<bool> launch_events_;
  std::unordered_map<std::uint32_t, DeviceSweep> devices_;
};

}  // namespace

namespace graph_replay_rows_detail {

// Assembles a replay row on read from the sweep entry, the replay unit, its launch event and its
// template. graph_event_idx is the unit id and step_idx is the launch event id. correlation_id
// stays empty unless every launch member shared one.
GraphReplayRow GraphReplayIndex::replay_row(std::size_t index) const {
  const ReplayEntry& entry = replays[index];
  const ReplayUnitRow& unit = profile->replay_units[entry.replay_unit_id.value];
  const TraceEventRow& event = profile->trace_events[unit.launch_trace_event_id.value];
  const GraphTemplateRow& graph = profile->graph_templates[unit.graph_template_id.value];
  ReplayIdentity identity = replay_identity(*profile, entry);
  GraphReplayRow row;
  row.graph_event_id = identity.graph_event_id;
  row.db_idx = db_idx;
  row.device_id = event.device_id;
  row.graph_provider = entry.graph_provider;
  row.graph_kind = std::move(identity.graph_kind);
  row.graph_event_idx = unit.id.value;
  row.event_id = std::move(identity.graph_event_id);
  row.step_idx = event.id.value;
  row.stream_id = event.stream_id;
  if (entry.has_correlation) row.correlation_id = std::to_string(entry.correlation_id);
  row.graph_id = std::move(identity.graph_id);
  row.graph_exec_id = std::move(identity.graph_exec_id);
  row.start_ns = event.start_ns;
  row.end_ns = event.end_ns;
  row.dur_us = duration_us(event.start_ns, event.end_ns);
  row.enclosed_event_count = entry.enclosed_event_count;
  row.enclosed_event_us = entry.enclosed_event_us;
  row.enclosed_kernel_count = entry.enclosed_kernel_count;
  row.enclosed_kernel_us = entry.enclosed_kernel_us;
  const bool from_region = unit.replay_composition_region_id.valid();
  // Region membership takes precedence, so an ACLGraph unit that is in a region reports
  // exact_replay_composition.
  const std::string_view reconstruction = from_region    ? "exact_replay_composition"
                                          : entry.aclgraph ? "capture_stream_task_overlap"
                                                           : "graph_trace_interval_overlap";
  // The JSON holds only fixed keys, literal labels and decimal numbers.
  row.raw_json = "{\"reconstruction\":\"" + std::string(reconstruction) +
                 "\",\"graph_template_id\":" + std::to_string(unit.graph_template_id.value) +
                 ",\"body_sequence_hash\":" + std::to_string(graph.body_sequence_hash) +
                 ",\"capture_group_size\":" + std::to_string(graph.capture_group_size);
  // The region id and launch member count are added only for replays that belong to a region.
  if (from_region) {
    row.raw_json += ",\"replay_composition_region_id\":" + std::to_string(unit.replay_composition_region_id.value) +
                    ",\"launch_member_count\":" + std::to_string(entry.launch_member_count);
  }
  row.raw_json += '}';
  return row;
}

// envelope_idx is the position plus 1, so numbering runs from 1 across all replays, not per
// replay. The third envelope overall gets "-graph-envelope-3" appended to its replay's event id.
GraphEnvelopeRow GraphReplayIndex::envelope_row(std::size_t index) const {
  const EnvelopeEntry& entry = envelopes[index];
  const ReplayEntry& replay = replays[entry.replay];
  const ReplayUnitRow& unit = profile->replay_units[replay.replay_unit_id.value];
  const TraceEventRow& launch = profile->trace_events[unit.launch_trace_event_id.value];
  const TraceEventRow& child = profile->trace_events[entry.child.value];
  ReplayIdentity identity = replay_identity(*profile, replay);
  GraphEnvelopeRow row;
  row.envelope_idx = static_cast<std::uint32_t>(index + 1);
  row.envelope_id = identity.graph_event_id + "-graph-envelope-" + std::to_string(row.envelope_idx);
  row.db_idx = db_idx;
  row.device_id = launch.device_id;
  row.graph_provider = replay.graph_provider;
  row.graph_kind = std::move(identity.graph_kind);
  row.graph_event_id = std::move(identity.graph_event_id);
  row.child_event_id = format_trace_event_id(child.id);
  row.graph_step_idx = launch.id.value;
  row.child_step_idx = child.id.value;
  // The child is "contains" when its interval lies within the launch interval, both endpoints
  // included; any other overlap is time_overlap.
  const bool contained = child.start_ns >= launch.start_ns && child.end_ns <= launch.end_ns;
  row.relation = contained ? "contains" : "time_overlap";
  row.stream_relation = child.stream_id == launch.stream_id ? "same_stream" : "cross_stream";
  row.graph_id = std::move(identity.graph_id);
  row.graph_exec_id = std::move(identity.graph_exec_id);
  row.graph_start_ns = launch.start_ns;
  row.graph_end_ns = launch.end_ns;
  row.child_start_ns = child.start_ns;
  row.child_end_ns = child.end_ns;
  row.start_offset_us = duration_us(launch.start_ns, child.start_ns);
  row.end_offset_us = duration_us(child.end_ns, launch.end_ns);
  row.child_dur_us = duration_us(child.start_ns, child.end_ns);
  // Points back at the child event's source table reference and source row.
  row.raw_json = "{\"source_ref_id\":" + std::to_string(child.source_ref_id.value) +
                 ",\"source_row_id\":" + std::to_string(child.source_row_id) + "}";
  return row;
}

// Region rows take their device and policies from the region's candidate, and their bounds, counts
// and times from the region itself.
AclGraphReconstructionRegionRow GraphReplayIndex::region_row(std::size_t index) const {
  const RegionEntry& entry = regions[index];
  const ReplayCompositionRegionRow& region = profile->replay_composition_regions[entry.region_id.value];
  const ReplayCompositionCandidateRow& candidate = profile->replay_composition_candidates[region.candidate_id.value];
  AclGraphReconstructionRegionRow row;
  row.region_id = prefixed_id(kAclGraphReconstructionRegionIdPrefix, region.id.value);
  row.db_idx = db_idx;
  row.device_id = candidate.device_id;
  // A CUDA launch without a body has no node set to identify it by, so the
  // source kind decides as well.
  const bool cuda =
      candidate.identity_policy == CompositionIdentityPolicy::cuda_graph_node_set || source_kind == kNsysSourceKind;
  row.graph_provider = cuda ? "cuda" : "aclgraph";
  row.candidate_id = prefixed_id(kAclGraphCompositionCandidateIdPrefix, candidate.id.value);
  row.region_order = region.region_order;
  row.status = replay_composition_status_name(region.status);
  row.boundary_policy = composition_boundary_policy_name(candidate.boundary_policy);
  row.order_policy = composition_order_policy_name(candidate.order_policy);
  row.identity_policy = composition_identity_policy_name(candidate.identity_policy);
  row.shape_policy = composition_shape_policy_name(candidate.shape_policy);
  row.first_launch_occurrence_id = region.first_launch_occurrence_id.value;
  row.last_launch_occurrence_id = region.last_launch_occurrence_id.value;
  row.observed_launch_count = region.observed_launch_count;
  row.expected_launch_count = region.expected_launch_count;
  row.start_ns = region.start_ns;
  row.end_ns = region.end_ns;
  row.dur_us = duration_us(region.start_ns, region.end_ns);
  // region_member_count is the member count that add_regions checked against
  // observed_launch_count.
  row.raw_json = "{\"native_region_id\":" + std::to_string(region.id.value) +
                 ",\"native_candidate_id\":" + std::to_string(candidate.id.value) +
                 ",\"region_member_count\":" + std::to_string(entry.member_count) +
                 ",\"segment_launch_count\":" + std::to_string(candidate.segment_launch_count) +
                 ",\"leading_launch_count\":" + std::to_string(candidate.leading_launch_count) +
                 ",\"pattern_length\":" + std::to_string(candidate.pattern_length) +
                 ",\"full_repeat_count\":" + std::to_string(candidate.full_repeat_count) +
                 ",\"trailing_launch_count\":" + std::to_string(candidate.trailing_launch_count) + "}";
  return row;
}

}  // namespace graph_replay_rows_detail

// Validation happens inside build(), so a throw escapes before any list exists. Once built, the
// index is frozen as const and shared by all three lists, so it lives as long as any one of them.
// The profile is held only by pointer.
GraphReplayRows build_graph_replay_rows(const NativeIr& profile, std::string_view source_kind, std::uint32_t db_idx) {
  auto index = std::make_shared<GraphReplayIndex>();
  index->profile = &profile;
  index->db_idx = db_idx;
  index->source_kind = std::string(source_kind);
  GraphReplayIndexBuilder(profile, *index).build();
  std::shared_ptr<const GraphReplayIndex> shared = std::move(index);
  using namespace graph_replay_rows_detail;
  return {GraphReplayRowList(std::make_shared<const ReplayRows>(ReplayRows{shared})),
          GraphEnvelopeRowList(std::make_shared<const EnvelopeRows>(EnvelopeRows{shared})),
          AclGraphReconstructionRegionRowList(std::make_shared<const RegionRows>(RegionRows{shared}))};
}

}  // namespace quillmoth
