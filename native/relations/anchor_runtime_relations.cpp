/*
 * Links anchors to runtime relations and builds the host gaps between neighbouring anchors of each
 * device, filling RuntimeDeviceRecords in two passes that must run in this order. The first pass
 * groups relations by trace event and by graph launch with counting sorts. It then walks the
 * anchors in profile order and appends every relation it reaches, so one anchor's entries sit side
 * by side. The second pass relies on that adjacency to count each anchor's distinct supported
 * runtime calls, then pairs consecutive anchors of each device. The two make_ functions turn one
 * recorded entry or interval, chosen by position, into an output row.
 */
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "anchors/row_text_ids.hpp"
#include "model/row_id_prefixes.hpp"
#include "relations/runtime_device_records.hpp"

namespace quillmoth::runtime_device_detail {

namespace {

// Only the exact and deterministic states count; every other state is ignored when collecting an
// anchor's calls.
bool supported(RelationWord support_state) {
  return support_state == RelationWord::supported_exact || support_state == RelationWord::supported_deterministic;
}

// The relations of each key (a trace event, or a graph launch), in relation
// order: key k owns relations[offsets[k]] up to relations[offsets[k + 1]].
struct RelationsByKey {
  // key_count + 1 prefix sums: key k starts at offsets[k], and offsets[k + 1] marks its end.
  std::vector<std::uint32_t> offsets;
  // Indexes into the relation list that was grouped, not relation ids.
  std::vector<std::uint32_t> relations;

  std::span<const std::uint32_t> of(std::uint32_t key) const {
    // Keys at or past the last offset give an empty span. With offsets {0,2,2,5}, key 0 gets
    // relations[0..2), key 1 is empty, key 2 gets [2,5), and key 3 is empty because 4 >= 4.
    if (key + 1 >= offsets.size()) return {};
    return std::span(relations).subspan(offsets[key], offsets[key + 1] - offsets[key]);
  }
};

// Groups the relations by `key_of` (kNoRow: not grouped) with a counting
// sort, which keeps relation order within a key.
template <class KeyOf>
RelationsByKey group_relations(const std::vector<RelationRecord>& relations, std::size_t key_count, KeyOf key_of) {
  RelationsByKey grouped;
  // key_of must return kNoRow or a key below key_count, since the count is stored at offsets[key +
  // 1].
  grouped.offsets.assign(key_count + 1, 0);
  std::size_t total = 0;
  for (const RelationRecord& relation : relations) {
    const std::uint32_t key = key_of(relation);
    if (key == kNoRow) continue;
    // Counting into the slot after the key lets the prefix sum below turn the counts straight into
    // start offsets.
    ++grouped.offsets[key + 1];
    ++total;
  }
  // Counts {0,2,0,3} become {0,2,2,5}, so each slot now holds where its key begins.
  for (std::size_t k = 0; k < key_count; ++k) grouped.offsets[k + 1] += grouped.offsets[k];
  grouped.relations.resize(total);
  // One write cursor per key, starting at that key's offset.
  std::vector<std::uint32_t> next(grouped.offsets.begin(), grouped.offsets.end() - 1);
  // The second pass runs in relation order, so the indexes within one key stay ascending.
  for (std::uint32_t i = 0; i < relations.size(); ++i) {
    const std::uint32_t key = key_of(relations[i]);
    if (key != kNoRow) grouped.relations[next[key]++] = i;
  }
  return grouped;
}

}  // namespace

void build_anchor_runtime_relations(RuntimeDeviceRecords& records) {
  const NativeIr& profile = *records.profile;
  const std::size_t task_work = records.task_work.size();
  // Device work below task_work indexes the task-work list and maps through the task to its trace
  // event id.
  const RelationsByKey by_event =
      group_relations(records.relations, profile.trace_events.size(), [&](const RelationRecord& relation) {
        if (relation.device_work == kNoRow || relation.device_work >= task_work) return kNoRow;
        return profile.tasks[records.task_work[relation.device_work]].trace_event_id.value;
      });
  // Device work at or above task_work numbers graph launch occurrences from task_work: with
  // task_work 10, device work 13 is launch 3.
  const RelationsByKey by_launch =
      group_relations(records.relations, profile.graph_launch_occurrences.size(), [&](const RelationRecord& relation) {
        if (relation.device_work == kNoRow || relation.device_work < task_work) return kNoRow;
        return static_cast<std::uint32_t>(relation.device_work - task_work);
      });
  // Maps each replay member id to its launch occurrence; members are stored at the slot of their
  // own id value.
  std::vector<GraphLaunchOccurrenceId> launch_by_member(profile.replay_unit_launch_members.size());
  for (const ReplayUnitLaunchMemberRow& member : profile.replay_unit_launch_members) {
    launch_by_member[member.id.value] = member.graph_launch_occurrence_id;
  }

  // One entry per anchor is reserved as a starting size; anchors can reach zero or several
  // relations.
  records.anchor_relations.reserve(profile.anchors.size());
  // A relation has one device work, and an anchor's two endpoints name
  // different device work, so no relation is reached twice from one anchor.
  for (const AnchorRow& anchor : profile.anchors) {
    const std::uint32_t anchor_number = anchor.anchor_id.value;
    // For one anchor, event relations are appended before its graph-launch relations.
    if (anchor.trace_event_id.valid()) {
      for (const std::uint32_t relation : by_event.of(anchor.trace_event_id.value)) {
        // false marks a relation reached through the trace event rather than a graph launch.
        records.anchor_relations.push_back({anchor_number, relation, false});
      }
    }
    const ReplayUnitLaunchMemberId member = anchor.replay_member_id;
    // The member id must be in range and must map to a valid launch before the launch grouping is
    // consulted.
    if (member.valid() && member.value < launch_by_member.size() && launch_by_member[member.value].valid()) {
      for (const std::uint32_t relation : by_launch.of(launch_by_member[member.value].value)) {
        records.anchor_relations.push_back({anchor_number, relation, true});
      }
    }
  }
}

// Needs anchor_relations from build_anchor_runtime_relations, with each anchor's entries side by
// side.
void build_anchor_host_intervals(RuntimeDeviceRecords& records) {
  const NativeIr& profile = *records.profile;
  // The relations of one anchor are neighbours in anchor_relations.
  records.anchor_calls.assign(profile.anchors.size(), {});
  std::vector<std::uint32_t> calls;
  const auto& reached = records.anchor_relations;
  // Walks one run of equal anchor numbers at a time; end becomes the start of the next run.
  for (std::size_t first = 0; first < reached.size();) {
    const std::uint32_t anchor = reached[first].anchor;
    calls.clear();
    std::size_t end = first;
    for (; end < reached.size() && reached[end].anchor == anchor; ++end) {
      const RelationRecord& relation = records.relations[reached[end].relation];
      // Relations in an unsupported state, or with no runtime call, add nothing to the count.
      if (!supported(relation.support_state) || relation.runtime_call == kNoRow) continue;
      // Keeps distinct calls only. Relations naming calls 7, 7 and 9 give a count of 2 and leave
      // no single call.
      if (std::find(calls.begin(), calls.end(), relation.runtime_call) == calls.end()) {
        calls.push_back(relation.runtime_call);
      }
    }
    AnchorLaunchCalls& launch_calls = records.anchor_calls[anchor];
    launch_calls.count = static_cast<std::uint32_t>(calls.size());
    // single_call is set only when exactly one distinct call was found; the row builder treats any
    // other count as having no endpoint call.
    if (calls.size() == 1) launch_calls.single_call = calls.front();
    first = end;
  }

  // std::map visits devices in ascending id, and within a device the anchors keep profile order.
  std::map<std::uint32_t, std::vector<std::uint32_t>> anchors_by_device;
  for (const AnchorRow& anchor : profile.anchors) anchors_by_device[anchor.device_id].push_back(anchor.anchor_id.value);
  records.intervals.reserve(profile.anchors.size());
  for (const auto& [device_id, anchors] : anchors_by_device) {
    // Consecutive pairs only: anchors a, b, c give (a,b) and (b,c), and a device with one anchor
    // gives no interval.
    for (std::size_t i = 1; i < anchors.size(); ++i) records.intervals.push_back({anchors[i - 1], anchors[i]});
  }
}

// Formats the entry at `position`; the last column names the path, "graph_launch" or "event", by
// which the relation was reached.
AnchorRuntimeRelationRow make_anchor_runtime_relation_row(const RuntimeDeviceRecords& records, std::size_t position) {
  const AnchorRelationRecord& reached = records.anchor_relations[position];
  const RelationRecord& relation = records.relations[reached.relation];
  return {format_anchor_id(AnchorId{reached.anchor}), format_relation_id(reached.relation),
          runtime_call_id_or_empty(relation.runtime_call), records.device_work_id(relation.device_work),
          reached.through_graph_launch ? "graph_launch" : "event"};
}

// Formats the host gap at `position` from the single calls of its two anchors. Host fields stay
// empty for an endpoint without a single call.
AnchorHostIntervalRow make_anchor_host_interval_row(const RuntimeDeviceRecords& records, std::size_t position) {
  const NativeIr& profile = *records.profile;
  const HostIntervalRecord& interval = records.intervals[position];
  const AnchorLaunchCalls& left_calls = records.anchor_calls[interval.left_anchor];
  const AnchorLaunchCalls& right_calls = records.anchor_calls[interval.right_anchor];
  // A null pointer stands for an endpoint with zero or several distinct calls.
  const RuntimeCallRow* left_call =
      left_calls.single_call == kNoRow ? nullptr : &profile.runtime_calls[left_calls.single_call];
  const RuntimeCallRow* right_call =
      right_calls.single_call == kNoRow ? nullptr : &profile.runtime_calls[right_calls.single_call];

  AnchorHostIntervalRow row;
  row.left_anchor_id = format_anchor_id(AnchorId{interval.left_anchor});
  row.right_anchor_id = format_anchor_id(AnchorId{interval.right_anchor});
  // For example, the prefix, then the left anchor id, "-", and the right anchor id.
  row.interval_id = std::string(kAnchorHostIntervalIdPrefix) + row.left_anchor_id + "-" + row.right_anchor_id;
  row.db_idx = records.db_idx;
  // Taken from the left anchor; intervals only pair anchors of one device, so the right anchor
  // would give the same value.
  row.device_id = profile.anchors[interval.left_anchor].device_id;
  row.left_endpoint_count = left_calls.count;
  row.right_endpoint_count = right_calls.count;
  if (left_call != nullptr) {
    row.left_runtime_call_id = format_runtime_call_id(left_call->id.value);
    row.provider = runtime_provider_word(left_call->provider);
    row.clock_domain = clock_domain_word(left_call->clock_domain);
    // The gap opens when the left launch call ends and closes when the right one starts.
    row.host_start_ns = std::to_string(left_call->end_ns);
  }
  if (right_call != nullptr) {
    row.right_runtime_call_id = format_runtime_call_id(right_call->id.value);
    row.host_end_ns = std::to_string(right_call->start_ns);
  }
  const bool both = left_call != nullptr && right_call != nullptr;
  const std::string left_process = both ? decimal_or_empty(left_call->process_id) : std::string();
  const std::string left_thread = both ? decimal_or_empty(left_call->thread_id) : std::string();
  // same_thread needs equal process text, which may be empty on both sides, and an equal non-empty
  // thread id.
  if (both && left_process == decimal_or_empty(right_call->process_id) && !left_thread.empty() &&
      left_thread == decimal_or_empty(right_call->thread_id)) {
    row.scope_policy = "same_thread";
    row.process_id = left_process;
    row.thread_id = left_thread;
  } else if (both && !left_process.empty() && left_process == decimal_or_empty(right_call->process_id)) {
    row.scope_policy = "same_process";
    row.process_id = left_process;
  } else {
    // Used whenever one endpoint call is absent or no shared process could be shown.
    row.scope_policy = "provider_clock_domain";
  }
  // The first matching case wins. A count of 0 on either side gives missing_endpoint. Counts of 2
  // and 1 give ambiguous_endpoint. Different provider or clock words give
  // incompatible_host_domain. A right start of 100 against a left end of 150 gives
  // nonmonotonic_host_order. Equal times give supported_ordered.
  if (left_calls.count == 0 || right_calls.count == 0) {
    row.support_state = "missing_endpoint";
  } else if (!both) {
    row.support_state = "ambiguous_endpoint";
  } else if (runtime_provider_word(left_call->provider) != runtime_provider_word(right_call->provider) ||
             clock_domain_word(left_call->clock_domain) != clock_domain_word(right_call->clock_domain)) {
    row.support_state = "incompatible_host_domain";
  } else if (right_call->start_ns < left_call->end_ns) {
    row.support_state = "nonmonotonic_host_order";
  } else {
    row.support_state = "supported_ordered";
  }
  return row;
}

}  // namespace quillmoth::runtime_device_detail
