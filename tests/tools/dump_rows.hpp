#pragma once

#include <ostream>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"

namespace quillmoth::tools {

// The sidecar rows of a profile as tab-separated lines, one per row in list
// order and fields in column order, each list after a "# ..." header line
// naming its columns; every row line begins with the row's id text.
// Durations print with three decimals (nanosecond precision).

// The event rows, then the event source rows.
void print_event_rows(std::ostream& out, const TimelineEventRows& rows);
void print_anchor_rows(std::ostream& out, const SidecarAnchorRowList& rows);
// The slots, then the links (each link line begins with its event's id).
void print_anchor_windows(std::ostream& out, const AnchorWindows& windows);
// Each line begins with the anchor's id text ("anchor-" and anchor_idx - 1).
void print_cost_breakdown(std::ostream& out, const AnchorCostBreakdownRowList& rows);
// The policy row, the rule rows (beginning with the rule id), then the
// anchor rows.
void print_symbol_normalization(std::ostream& out, const SymbolNormalizationRows& rows);

}  // namespace quillmoth::tools
