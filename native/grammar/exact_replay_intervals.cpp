/*
 * Picks out the protected intervals of a sequence that are exact graph replays, for the grammar to
 * collapse. A graph_replay_unit interval qualifies when both end anchors belong to one replay unit
 * that has composition evidence, and every position in between holds that unit's anchors. Evidence
 * that exists but is dangling or incomplete throws rather than being skipped. Accepted intervals
 * must not overlap, which is checked against the largest end accepted so far, so the input list is
 * expected in position order.
 */
#include "grammar/exact_replay_intervals.hpp"

#include <stdexcept>

#include "model/graph_rows.hpp"

namespace quillmoth {

namespace {

// The replay unit of the anchor at a position; invalid when the position has
// no anchor or the anchor belongs to no unit.
ReplayUnitId replay_unit_at(const GrammarInput& profile, const ProtectedSequence& sequence, std::uint64_t position) {
  // sequence.at and anchors.at throw std::out_of_range for a position or anchor past their tables.
  const AnchorId anchor = sequence.at(position).anchor_id;
  if (!anchor.valid()) return ReplayUnitId{};
  return profile.anchors.at(anchor).replay_unit_id;
}

// Whether every position of the interval holds an anchor of the unit. On a
// device with several streams a unit's anchors need not be contiguous in
// time order; such an interval is kept as a plain constraint.
bool holds_only_unit_anchors(const GrammarInput& profile, const ProtectedSequence& sequence,
                             const MappedProtectedInterval& interval, ReplayUnitId unit) {
  // last_pos is inclusive, so an interval of positions 4..6 checks three positions.
  for (std::uint64_t position = interval.first_pos; position <= interval.last_pos; ++position) {
    // A position without an anchor yields an invalid unit, which never equals the valid unit
    // passed in, so any gap rejects the interval.
    if (replay_unit_at(profile, sequence, position) != unit) return false;
  }
  return true;
}

void check_composition_evidence(const GrammarInput& profile, const ReplayUnitRow& unit, AnchorId first_anchor,
                                AnchorId last_anchor) {
  const ReplayCompositionRegionId region_id = unit.replay_composition_region_id;
  // The caller checks that the region id is valid; this checks it and the graph template id
  // against their tables before they are used.
  if (region_id.value >= profile.replay_composition_regions.size() || !unit.graph_template_id.valid() ||
      unit.graph_template_id.value >= profile.graph_templates.size()) {
    throw std::invalid_argument("exact replay interval references invalid semantic evidence");
  }
  const ReplayCompositionRegionRow& region = profile.replay_composition_regions.at(region_id);
  // Completeness needs the recognized status, a non-zero launch count equal to the expected one (3
  // of 3 passes, 0 of 0 does not), a candidate inside its table, and unit bounds equal to the
  // interval's end anchors.
  const bool complete = region.status == ReplayCompositionStatus::recognized_complete_pattern &&
                        region.observed_launch_count != 0 &&
                        region.observed_launch_count == region.expected_launch_count &&
                        region.candidate_id.valid() &&
                        region.candidate_id.value < profile.replay_composition_candidates.size() &&
                        unit.first_anchor_id == first_anchor && unit.last_anchor_id == last_anchor;
  if (!complete) throw std::invalid_argument("exact replay interval is not a complete composition");
  if (!is_exact_composition_candidate(profile.replay_composition_candidates.at(region.candidate_id))) {
    throw std::invalid_argument("exact replay interval lacks structurally exact composition");
  }
}

}  // namespace

std::vector<ExactReplayInterval> check_exact_replay_intervals(const GrammarInput& profile,
                                                              const ProtectedSequence& sequence,
                                                              const std::vector<MappedProtectedInterval>& intervals) {
  std::vector<ExactReplayInterval> accepted;
  // Only read once something has been accepted, because 0 is also a valid position.
  std::uint64_t accepted_last_pos = 0;  // the largest last_pos accepted so far
  for (const MappedProtectedInterval& interval : intervals) {
    if (interval.kind != ProtectedIntervalKind::graph_replay_unit) continue;
    const AnchorId first_anchor = sequence.at(interval.first_pos).anchor_id;
    const AnchorId last_anchor = sequence.at(interval.last_pos).anchor_id;
    if (!first_anchor.valid() || !last_anchor.valid()) continue;
    const ReplayUnitId unit_id = profile.anchors.at(first_anchor).replay_unit_id;
    if (!unit_id.valid() || profile.anchors.at(last_anchor).replay_unit_id != unit_id) continue;
    const ReplayUnitRow& unit = profile.replay_units.at(unit_id);
    // A unit with no composition region is not a replay and is skipped quietly; a unit with one
    // must pass the evidence check on the next line or the call throws.
    if (!unit.replay_composition_region_id.valid()) continue;
    check_composition_evidence(profile, unit, first_anchor, last_anchor);
    if (!holds_only_unit_anchors(profile, sequence, interval, unit_id)) continue;
    // The comparison is inclusive: an accepted interval ending at 10 and a new one starting at 10
    // share a position and throw.
    if (!accepted.empty() && accepted_last_pos >= interval.first_pos) {
      throw std::invalid_argument("exact replay intervals overlap");
    }
    accepted.push_back(
        {interval.protected_interval_id, unit_id, unit.graph_template_id, interval.first_pos, interval.last_pos});
    // Keeps the largest accepted end as the bound the next interval must start after.
    if (interval.last_pos > accepted_last_pos) accepted_last_pos = interval.last_pos;
  }
  return accepted;
}

}  // namespace quillmoth
