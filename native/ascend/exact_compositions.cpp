/*
 * Projects exact composition candidates into replay units. recognize_exact_replay_compositions
 * gets each device's candidate list from choose_exact_candidates and feeds it to one
 * ExactUnitBuilder, calling start_device before each device's candidates. The builder indexes
 * slot, region and member rows by owner once with RowsByOwner. It checks each recognized region
 * against its candidate's slots, then appends a trace event, a replay unit and its launch members.
 * Every pattern with the same slot text shares one GraphTemplateRow, and the overlap check
 * compares each region with the end of the last unit written on the same device.
 */
#include "ascend/exact_compositions.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascend/composition_candidates.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

using Status = ReplayCompositionStatus;

// Row numbers of a table grouped by the id of the row they belong to (a
// region's candidate, a member's region), table order kept within a group.
class RowsByOwner {
 public:
  // Builds an offsets-and-rows index in two passes over the table: count rows per owner, turn the
  // counts into start offsets, then place each row number. Rows whose owner is not below
  // owner_count are left out. Example: owners 2, 0, 2 with owner_count 3 give offsets 0,1,1,3 and
  // rows 1,0,2, so of(2) is rows 0 and 2.
  template <class Table, class OwnerOf>
  RowsByOwner(const Table& table, std::size_t owner_count, OwnerOf owner_of) : offsets_(owner_count + 1, 0) {
    for (const auto& row : table) {
      const std::uint32_t owner = owner_of(row);
      if (owner < owner_count) ++offsets_[owner + 1];
    }
    for (std::size_t i = 1; i < offsets_.size(); ++i) offsets_[i] += offsets_[i - 1];
    rows_.resize(offsets_.back());
    // next[o] is where owner o's next row goes; it starts at the owner's offset, so table order is
    // kept within each group.
    std::vector<std::uint32_t> next(offsets_.begin(), offsets_.end() - 1);
    for (std::uint32_t index = 0; index < table.size(); ++index) {
      const std::uint32_t owner = owner_of(table[index]);
      if (owner < owner_count) rows_[next[owner]++] = index;
    }
  }

  // owner must be below the owner_count given at construction; an owner with no rows gets an empty
  // span.
  std::span<const std::uint32_t> of(std::uint32_t owner) const {
    return std::span<const std::uint32_t>(rows_).subspan(offsets_[owner], offsets_[owner + 1] - offsets_[owner]);
  }

 private:
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> rows_;
};

// The candidates of each device, one list per launch order.
using CandidatesByDevice = std::map<std::uint32_t, std::vector<ReplayCompositionCandidateId>>;

// Gives each device its exact candidates in table order, with devices in ascending order.
// try_emplace keeps a device's host-submission list and adds its device-execution list only when
// it has none, so one device's list never mixes the two orders.
CandidatesByDevice choose_exact_candidates(const NativeIr& profile) {
  CandidatesByDevice host_submission;
  CandidatesByDevice device_execution;
  for (const ReplayCompositionCandidateRow& candidate : profile.replay_composition_candidates) {
    if (!is_exact_composition_candidate(candidate)) continue;
    CandidatesByDevice& lists = candidate.order_policy == CompositionOrderPolicy::host_submission_order
                                    ? host_submission
                                    : device_execution;
    lists[candidate.device_id].push_back(candidate.id);
  }
  for (auto& [device, candidates] : device_execution) host_submission.try_emplace(device, std::move(candidates));
  return host_submission;
}

[[noreturn]] void fail(const char* message) { throw std::logic_error(message); }

class ExactUnitBuilder {
 public:
  // The three indexes and the per-launch body templates are built once here. The builder then only
  // appends trace events, symbols, graph templates, units and members, and rewrites region
  // statuses, so the indexed slot, region and member rows do not change under it.
  ExactUnitBuilder(NativeIr& profile, SourceRefId source)
      : profile_(profile),
        source_(source),
        body_templates_(first_body_template_by_launch(profile)),
        slots_(profile.replay_composition_slots, profile.replay_composition_candidates.size(),
               [](const ReplayCompositionSlotRow& row) { return row.candidate_id.value; }),
        regions_(profile.replay_composition_regions, profile.replay_composition_candidates.size(),
                 [](const ReplayCompositionRegionRow& row) { return row.candidate_id.value; }),
        members_(profile.replay_composition_region_members, profile.replay_composition_regions.size(),
                 [](const ReplayCompositionRegionMemberRow& row) { return row.region_id.value; }) {}

  // Resets the overlap limit so a device's first region is never compared with another device's
  // units.
  void start_device() { last_unit_end_ = std::numeric_limits<std::int64_t>::min(); }

  void add_candidate(ReplayCompositionCandidateId id) {
    const ReplayCompositionCandidateRow candidate = profile_.replay_composition_candidates.at(id);
    const std::vector<ReplayCompositionSlotId> slots = slots_by_position(candidate);
    const auto complete = [&](ReplayCompositionSlotId slot) {
      return slot.valid() && profile_.replay_composition_slots.at(slot).replay_body_template_id.valid();
    };
    // A candidate with a position lacking a slot, or a slot lacking a body template, yields no
    // unit and no status change.
    if (!std::all_of(slots.begin(), slots.end(), complete)) return;
    const GraphTemplateId graph_template = template_for(slots, candidate.pattern_length);
    // Only regions with status recognized_complete_pattern become units, taken in region table
    // order, which is the order the overlap check sees them.
    for (const std::uint32_t region : regions_.of(id.value)) {
      if (profile_.replay_composition_regions[region].status == Status::recognized_complete_pattern) {
        add_unit(candidate, ReplayCompositionRegionId{region}, slots, graph_template);
      }
    }
  }

 private:
  std::vector<ReplayCompositionSlotId> slots_by_position(const ReplayCompositionCandidateRow& candidate) const {
    std::vector<ReplayCompositionSlotId> slots(candidate.pattern_length);
    for (const std::uint32_t index : slots_.of(candidate.id.value)) {
      const ReplayCompositionSlotRow& slot = profile_.replay_composition_slots[index];
      // A slot index past the pattern length, or a second slot at the same index, throws; a
      // position no slot fills keeps its default id.
      if (slot.slot_index >= candidate.pattern_length || slots[slot.slot_index].valid()) {
        fail("exact replay composition has invalid slot membership");
      }
      slots[slot.slot_index] = slot.id;
    }
    return slots;
  }

  // Two patterns are one graph when their slots agree position by position
  // in body template and role; launches, times and devices play no part.
  GraphTemplateId template_for(const std::vector<ReplayCompositionSlotId>& slots, std::uint32_t pattern_length) {
    // For a two-slot pattern the text is this version line followed by "0:<body hash>:<role>" and
    // "1:<body hash>:<role>", one per line; within one builder the same text always yields the
    // same GraphTemplateId.
    std::string text = "exact_replay_composition_v1\n";
    for (std::size_t j = 0; j < slots.size(); ++j) {
      const ReplayCompositionSlotRow& slot = profile_.replay_composition_slots.at(slots[j]);
      text += std::to_string(j);
      text += ':';
      text += std::to_string(profile_.replay_body_templates.at(slot.replay_body_template_id).body_sequence_hash);
      text += ':';
      text += std::to_string(static_cast<unsigned>(slot.slot_role));
      text += '\n';
    }
    const auto [it, inserted] = templates_.try_emplace(std::move(text));
    // Only a new text appends a GraphTemplateRow, carrying the pattern length of the candidate
    // that first produced it.
    if (inserted) it->second = profile_.graph_templates.append(source_, signature_hash(it->first), pattern_length);
    return it->second;
  }

  void add_unit(const ReplayCompositionCandidateRow& candidate, ReplayCompositionRegionId region_id,
                const std::vector<ReplayCompositionSlotId>& slots, GraphTemplateId graph_template) {
    const ReplayCompositionRegionRow region = profile_.replay_composition_regions.at(region_id);
    const std::uint32_t length = candidate.pattern_length;
    std::vector<ReplayCompositionRegionMemberRow> members;
    for (const std::uint32_t index : members_.of(region_id.value)) {
      members.push_back(profile_.replay_composition_region_members[index]);
    }
    // Sorted by member_order so members[i] is the i-th launch; the sort is stable, so equal orders
    // keep table order until the check below rejects them.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.member_order < b.member_order; });
    // A recognized region must hold exactly one launch per slot, by member count and by observed
    // and expected counts, and must have a positive duration.
    if (members.size() != length || region.observed_launch_count != length ||
        region.expected_launch_count != length || !(region.start_ns < region.end_ns)) {
      fail("recognized exact replay region violates projection invariants");
    }
    for (std::uint32_t i = 0; i < length; ++i) {
      const ReplayCompositionRegionMemberRow& member = members[i];
      if (member.member_order != i || member.slot_index != std::int64_t{i}) {
        fail("recognized exact replay region lost ordered slot membership");
      }
      const GraphLaunchOccurrenceRow& launch = profile_.graph_launch_occurrences.at(member.graph_launch_occurrence_id);
      // Each launch must be on the candidate's device, and the template of its first body row must
      // still equal the slot's template.
      if (launch.device_id != candidate.device_id ||
          body_templates_[launch.id.value] != profile_.replay_composition_slots.at(slots[i]).replay_body_template_id) {
        fail("recognized exact replay region body no longer matches slot");
      }
    }
    // Replays of one device cannot overlap: a region that starts before the
    // last unit ends leaves it open which launches belong to which replay.
    if (region.start_ns < last_unit_end_) {
      // The region is demoted rather than dropped, and last_unit_end_ keeps its value, so later
      // regions are still compared with the last unit actually written.
      profile_.replay_composition_regions.at(region_id).status = Status::unrecognized_ambiguous_launch_evidence;
      return;
    }

    // The label number is the template id plus one, so template id 0 is labelled ExactT1.
    const SymbolId label = profile_.symbols.intern("GraphReplayUnit ExactT" + std::to_string(graph_template.value + 1));
    // source_row_id is the region id plus one, which ties the event back to its region.
    const TraceEventId event = profile_.trace_events.append({
        .source_ref_id = source_,
        .source_row_id = std::int64_t{region_id.value} + 1,
        .device_id = candidate.device_id,
        .stream_id = unit_stream(members.front()),
        .start_ns = region.start_ns,
        .end_ns = region.end_ns,
        .raw_name = label,
    });
    const ReplayUnitId unit =
        profile_.replay_units.append({
            .graph_template_id = graph_template,
            .source_ref_id = source_,
            .launch_trace_event_id = event,
            .replay_composition_region_id = region_id,
        });
    // One member per launch in slot order, each tied to the slot at its position.
    for (std::uint32_t i = 0; i < length; ++i) {
      profile_.replay_unit_launch_members.append({
          .replay_unit_id = unit,
          .member_order = i,
          .graph_launch_occurrence_id = members[i].graph_launch_occurrence_id,
          .replay_composition_slot_id = slots[i],
      });
    }
    // A later region starting exactly at this end is accepted, because the overlap check uses a
    // strict less-than.
    last_unit_end_ = region.end_ns;
  }

  // The stream of the unit's first launch: where its graph ran (the record
  // task's stream), else where it was launched.
  std::uint32_t unit_stream(const ReplayCompositionRegionMemberRow& first) const {
    const GraphLaunchOccurrenceRow& launch = profile_.graph_launch_occurrences.at(first.graph_launch_occurrence_id);
    const StreamId stream = launch.capture_stream_id.valid() ? launch.capture_stream_id : launch.launch_stream_id;
    // Returns 0xFFFFFFFFu when the launch has neither a capture stream nor a launch stream.
    if (!stream.valid()) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(profile_.streams.at(stream).stream_id);
  }

  NativeIr& profile_;
  SourceRefId source_;
  std::vector<ReplayBodyTemplateId> body_templates_;
  RowsByOwner slots_;
  RowsByOwner regions_;
  RowsByOwner members_;
  std::unordered_map<std::string, GraphTemplateId> templates_;
  // Starts at the smallest int64, so no first region can start before it.
  std::int64_t last_unit_end_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace

std::set<std::uint32_t> recognize_exact_replay_compositions(NativeIr& profile, std::string_view source_kind,
                                                            std::string_view source_path) {
  const CandidatesByDevice chosen = choose_exact_candidates(profile);
  std::set<std::uint32_t> devices;
  // With no exact candidate nothing is appended, not even the source reference.
  if (chosen.empty()) return devices;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = std::string(source_kind),
      .source_path = std::string(source_path),
      .source_table = std::string(kAclGraphReplayUnitSource),
      .source_row_id = 0,
  });
  ExactUnitBuilder builder(profile, source);
  // std::map yields ascending device order. Every device in chosen is reported, even when all its
  // regions fail the overlap check or its candidates lack slots.
  for (const auto& [device, candidates] : chosen) {
    devices.insert(device);
    builder.start_device();
    for (const ReplayCompositionCandidateId candidate : candidates) builder.add_candidate(candidate);
  }
  return devices;
}

}  // namespace quillmoth::ascend_sqlite_detail
