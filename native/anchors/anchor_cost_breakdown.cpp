/*
 * Builds the per-anchor cost table lazily. build_anchor_cost_breakdown checks every anchor up
 * front, then sums the windows' auxiliary time into a vector indexed by anchor_idx. It hands both
 * to RowList in a shared BreakdownRows. row() turns one anchor into a row only when it is read,
 * through a pointer to the profile; the deleted rvalue overload keeps a temporary profile from
 * being captured.
 */
#include "anchors/anchor_cost_breakdown.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"

namespace quillmoth {

namespace cost_breakdown_detail {

// Example: self_us 2.5 and a summed aux_us of 4.0 give total_us 6.5. Anchors with no slot read 0
// from the zero-filled vector.
AnchorCostBreakdownRow BreakdownRows::row(std::size_t id) const {
  const AnchorRow& anchor = profile->anchors[id];
  AnchorCostBreakdownRow row;
  row.anchor_idx = anchor_idx_of(anchor.anchor_id);
  row.symbol = profile->symbols.text_or_empty(anchor.symbol);
  row.anchor_kind = flat_anchor_kind_text(anchor.anchor_kind);
  row.self_us = duration_us(anchor.start_ns, anchor.end_ns);
  row.aux_us = aux_us[row.anchor_idx];
  row.total_us = row.aux_us + row.self_us;
  return row;
}

}  // namespace cost_breakdown_detail

AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr& profile, const AnchorWindows& windows) {
  for (const AnchorRow& anchor : profile.anchors) {
    if (anchor.end_ns < anchor.start_ns) throw std::invalid_argument("anchor end_ns is before start_ns");
    if (anchor.trace_event_id.valid() && anchor.trace_event_id.value >= profile.trace_events.size()) {
      throw std::invalid_argument("AnchorRow trace_event_id is out of range");
    }
    // Called only for its range check, so a bad symbol throws here rather than later, when a row
    // is read.
    profile.symbols.text_or_empty(anchor.symbol);
  }
  auto rows = std::make_shared<cost_breakdown_detail::BreakdownRows>();
  rows->profile = &profile;
  // Index 0 and indexes past the last anchor belong to no anchor.
  rows->aux_us.assign(profile.anchors.size() + 1, 0.0);
  for (const AnchorAuxSlotRow& slot : windows.aux_slots) {
    // Several slots with one anchor_idx add up. With 3 anchors the vector has 4 entries, so only
    // indexes up to 3 are counted, and an anchor_idx of 4 or more is skipped.
    if (slot.anchor_idx < rows->aux_us.size()) rows->aux_us[slot.anchor_idx] += slot.aux_dur_us;
  }
  return AnchorCostBreakdownRowList(std::move(rows));
}

}  // namespace quillmoth
