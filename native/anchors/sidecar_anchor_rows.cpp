/*
 * Builds the quillmoth_anchor rows lazily. build_sidecar_anchor_rows checks every anchor's trace
 * event and symbol references once, then wraps a pointer to the profile and the db index in a
 * shared AnchorRows. When the RowList reads a row, row() formats that one anchor, so the profile
 * must outlive the list and stay unchanged.
 */
#include "anchors/sidecar_anchor_rows.hpp"

#include <memory>
#include <stdexcept>

#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"

namespace quillmoth {

std::string_view anchor_role_word(FlatAnchorKind anchor_kind) {
  return enum_word(kAnchorRoleWords, anchor_kind, "unknown");
}

namespace sidecar_anchor_rows_detail {

SidecarAnchorRow AnchorRows::row(std::size_t id) const {
  const AnchorRow& anchor = profile->anchors[id];
  SidecarAnchorRow row;
  row.anchor_id = format_anchor_id(anchor.anchor_id);
  row.db_idx = db_idx;
  row.device_id = anchor.device_id;
  row.anchor_idx = anchor_idx_of(anchor.anchor_id);
  if (anchor.trace_event_id.valid()) row.event_id = format_trace_event_id(anchor.trace_event_id);
  row.step_idx = anchor_step_idx_of(anchor.trace_event_id);
  row.symbol = profile->symbols.text_or_empty(anchor.symbol);
  row.role = anchor_role_word(anchor.anchor_kind);
  row.label = row.symbol;
  row.family = row.role;
  row.start_ns = anchor.start_ns;
  row.end_ns = anchor.end_ns;
  row.dur_us = duration_us(anchor.start_ns, anchor.end_ns);
  return row;
}

}  // namespace sidecar_anchor_rows_detail

SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr& profile, std::uint32_t db_idx) {
  for (const AnchorRow& anchor : profile.anchors) {
    // An invalid trace event id is allowed, since the anchor then has no event; only a valid id
    // past the table is rejected.
    if (anchor.trace_event_id.valid() && anchor.trace_event_id.value >= profile.trace_events.size()) {
      throw std::invalid_argument("AnchorRow trace_event_id is out of range");
    }
    // The result is discarded: the call runs only for its range check, so a bad symbol throws here
    // rather than later while rows are read.
    profile.symbols.text_or_empty(anchor.symbol);
  }
  // Only the profile's address is kept, which is why the rvalue overload is deleted.
  return SidecarAnchorRowList(
      std::make_shared<const sidecar_anchor_rows_detail::AnchorRows>(sidecar_anchor_rows_detail::AnchorRows{&profile, db_idx}));
}

}  // namespace quillmoth
