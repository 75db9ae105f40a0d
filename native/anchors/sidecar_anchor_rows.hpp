#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// One anchor as a row of quillmoth_anchor (fields in column order). It joins
// the event row of its trace event on step_idx. Texts view the profile's
// symbol table or are fixed words.
struct SidecarAnchorRow {
  std::string anchor_id;  // kAnchorIdPrefix + N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::uint32_t anchor_idx = 0;  // AnchorId + 1
  std::string event_id;          // kEventIdPrefix + N, empty without a trace event
  std::uint32_t step_idx = 0;    // the trace event's id, kNoEventStepIdx without one
  std::string_view symbol;       // the structural symbol, empty without one
  std::string_view role;         // the kind word
  std::string_view label;        // equal to symbol
  std::string_view family;       // equal to role
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
};

// The kind word of an anchor kind code: 1 "compute", 3 "comm", 4 "sync",
// 2, 5, 6 and 7 (graph template and replay members) "graph", every other
// code "unknown".
std::string_view anchor_role_word(FlatAnchorKind anchor_kind);

namespace sidecar_anchor_rows_detail {

struct AnchorRows {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  std::size_t size() const { return profile->anchors.size(); }
  SidecarAnchorRow row(std::size_t anchor) const;
};

}  // namespace sidecar_anchor_rows_detail

using SidecarAnchorRowList = RowList<sidecar_anchor_rows_detail::AnchorRows>;

// One row per anchor, in AnchorId order, whatever its device, made when read
// (see RowList) from the profile, which must stay unchanged meanwhile.
// Throws std::invalid_argument "AnchorRow trace_event_id is out of range"
// for a valid trace event past the table; a symbol outside the symbol table
// throws "SymbolId is out of range".
SidecarAnchorRowList build_sidecar_anchor_rows(const NativeIr& profile, std::uint32_t db_idx);
SidecarAnchorRowList build_sidecar_anchor_rows(NativeIr&& profile, std::uint32_t db_idx) = delete;

}  // namespace quillmoth
