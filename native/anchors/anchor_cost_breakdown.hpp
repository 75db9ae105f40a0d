#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// The cost of one anchor (a row of quillmoth_anchor_cost_breakdown; fields
// in column order): its own duration, the auxiliary time its window holds,
// and their sum. Texts view the profile's symbol table or fixed words.
struct AnchorCostBreakdownRow {
  std::uint32_t anchor_idx = 0;   // AnchorId + 1
  std::string_view symbol;        // the structural symbol, empty without one
  std::string_view anchor_kind;   // structural kind name of the anchor's kind code
  double total_us = 0.0;          // aux_us + self_us
  double self_us = 0.0;
  double aux_us = 0.0;
  double graph_child_us = 0.0;    // always 0
  double residual_us = 0.0;       // always 0
  std::uint32_t raw_child_task_count = 0;  // always 0
  std::string_view top_ops;       // always empty
  std::string_view diagnostic_flags;  // always empty
};

namespace cost_breakdown_detail {

struct BreakdownRows {
  const NativeIr* profile = nullptr;
  std::vector<double> aux_us;  // by anchor_idx; index 0 unused
  std::size_t size() const { return profile->anchors.size(); }
  AnchorCostBreakdownRow row(std::size_t anchor) const;
};

}  // namespace cost_breakdown_detail

using AnchorCostBreakdownRowList = RowList<cost_breakdown_detail::BreakdownRows>;

// One row per anchor, in AnchorId order, made when read (see RowList), with
// the auxiliary time of the windows' slots of its anchor_idx added up (slots
// of no anchor are ignored). Throws std::invalid_argument "anchor end_ns is
// before start_ns" and "AnchorRow trace_event_id is out of range", at the
// first anchor that fails; a symbol outside the symbol table throws
// "SymbolId is out of range".
AnchorCostBreakdownRowList build_anchor_cost_breakdown(const NativeIr& profile, const AnchorWindows& windows);
AnchorCostBreakdownRowList build_anchor_cost_breakdown(NativeIr&& profile, const AnchorWindows& windows) = delete;

}  // namespace quillmoth
