/*
 * Builds the sidecar rows for protected intervals and for the anchors of replay units from a
 * native profile. ReplayUnitBounds indexes replay units by a key packed from their first and last
 * anchor ids; unit_of looks an interval's bounds up, and interval_of_units inverts that match per
 * unit. An interval counts as supported only when a unit has exactly its bounds, otherwise it
 * stays typed_open. Ids are checked against the profile before use, and inconsistent input throws
 * std::invalid_argument.
 */
#include <stdexcept>
#include <string>

#include "anchors/row_text_ids.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "model/row_id_prefixes.hpp"

namespace quillmoth {

namespace {

// Puts the first id in the high 32 bits and ORs the last into the low bits: first 2 and last 5
// give 2·2^32 + 5.
std::uint64_t bounds_key(AnchorId first, AnchorId last) {
  return static_cast<std::uint64_t>(first.value) << 32 | last.value;
}

}  // namespace

std::string format_replay_unit_id(ReplayUnitId id) { return prefixed_id(kReplayUnitIdPrefix, id.value); }

ReplayUnitBounds::ReplayUnitBounds(const NativeIr& profile) {
  units_.reserve(profile.replay_units.size());
  for (const ReplayUnitRow& unit : profile.replay_units) {
    // A unit without both anchors is left out of the index, so no interval can ever match it.
    if (!unit.first_anchor_id.valid() || !unit.last_anchor_id.valid()) continue;
    // emplace reports false for a key already present, so two units with identical bounds throw
    // instead of one hiding the other.
    if (!units_.emplace(bounds_key(unit.first_anchor_id, unit.last_anchor_id), unit.id).second) {
      throw std::invalid_argument("evidence-role SQL: multiple replay units share anchor bounds");
    }
  }
}

ReplayUnitId ReplayUnitBounds::unit_of(AnchorId first, AnchorId last) const {
  // An interval missing either anchor maps to the default, invalid unit id.
  if (!first.valid() || !last.valid()) return ReplayUnitId{};
  const auto found = units_.find(bounds_key(first, last));
  return found == units_.end() ? ReplayUnitId{} : found->second;
}

std::vector<ProtectedIntervalId> ReplayUnitBounds::interval_of_units(const NativeIr& profile) const {
  // One slot per replay unit, indexed by unit value; when no unit has bounds the vector stays
  // empty and the loop is skipped.
  std::vector<ProtectedIntervalId> intervals(units_.empty() ? 0 : profile.replay_units.size());
  if (intervals.empty()) return intervals;
  for (const ProtectedIntervalRow& interval : profile.protected_intervals) {
    const ReplayUnitId unit = unit_of(interval.first_anchor_id, interval.last_anchor_id);
    if (!unit.valid()) continue;
    // at() throws std::out_of_range if a matched unit's value is not below the replay unit count.
    ProtectedIntervalId& slot = intervals.at(unit.value);
    // Slots start invalid, so a second interval matching the same unit is detected here and
    // throws.
    if (slot.valid()) throw std::invalid_argument("evidence-role SQL: replay maps to multiple protected intervals");
    slot = interval.id;
  }
  return intervals;
}

std::vector<SidecarProtectedIntervalRow> build_protected_interval_rows(const NativeIr& profile, std::uint32_t db_idx) {
  // This overload builds the bounds index on every call; the other overload takes one already
  // built so it can be reused.
  return build_protected_interval_rows(profile, ReplayUnitBounds(profile), db_idx);
}

std::vector<SidecarProtectedIntervalRow> build_protected_interval_rows(const NativeIr& profile,
                                                                       const ReplayUnitBounds& bounds,
                                                                       std::uint32_t db_idx) {
  std::vector<SidecarProtectedIntervalRow> rows;
  rows.reserve(profile.protected_intervals.size());
  const std::size_t anchor_count = profile.anchors.size();
  for (const ProtectedIntervalRow& interval : profile.protected_intervals) {
    const AnchorId first = interval.first_anchor_id;
    const AnchorId last = interval.last_anchor_id;
    const SourceRefId source = interval.evidence_source_ref_id;
    // Both anchors must be inside the anchor table and the source ref inside the source table
    // before any of them is read below.
    if (!first.valid() || first.value >= anchor_count || !last.valid() || last.value >= anchor_count ||
        !source.valid() || source.value >= profile.source_refs.size()) {
      throw std::invalid_argument("evidence-role SQL: protected interval identity is out of range");
    }
    const AnchorRow& first_anchor = profile.anchors.at(first);
    const ReplayUnitId unit = bounds.unit_of(first, last);
    // The device and start time come from the first anchor and the end time from the last; without
    // a matching unit the replay unit id is an empty string and the row is typed_open.
    rows.push_back({
        .protected_interval_id = prefixed_id(kProtectedIntervalIdPrefix, interval.id.value),
        .db_idx = db_idx,
        .device_id = first_anchor.device_id,
        .kind = std::string(protected_interval_kind_text(interval.kind)),
        .boundary_policy = std::string(protected_interval_boundary_text(interval.boundary_policy)),
        .first_anchor_id = format_anchor_id(first),
        .last_anchor_id = format_anchor_id(last),
        .replay_unit_id = unit.valid() ? format_replay_unit_id(unit) : std::string(),
        .evidence_source_ref_id = source.value,
        .start_ns = first_anchor.start_ns,
        .end_ns = profile.anchors.at(last).end_ns,
        .support_state = unit.valid() ? "supported" : "typed_open",
        .reason_code = unit.valid() ? "exact_replay_anchor_bounds" : "protected_bounds_without_replay_unit",
    });
  }
  return rows;
}

std::vector<ReplayUnitAnchorRow> build_replay_unit_anchor_rows(const NativeIr& profile, std::uint32_t db_idx) {
  std::vector<ReplayUnitAnchorRow> rows;
  rows.reserve(profile.anchors.size());
  for (const AnchorRow& anchor : profile.anchors) {
    // Anchors outside any replay unit produce no row; a unit id past the unit table throws.
    if (!anchor.replay_unit_id.valid()) continue;
    if (anchor.replay_unit_id.value >= profile.replay_units.size()) {
      throw std::invalid_argument("evidence-role SQL: AnchorRow replay_unit_id is out of range");
    }
    rows.push_back({format_replay_unit_id(anchor.replay_unit_id), format_anchor_id(anchor.anchor_id), db_idx,
                    anchor.device_id});
  }
  return rows;
}

}  // namespace quillmoth
