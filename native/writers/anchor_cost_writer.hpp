#pragma once

#include <string_view>

#include "anchors/anchor_cost_columns.hpp"

namespace quillmoth {

// Rewrites quillmoth_anchor_cost_breakdown of the sidecar at `path` whole,
// rows in list order; any failure leaves the table as it was.
void write_anchor_cost_breakdown_table(std::string_view path, const AnchorCostBreakdownRowList& rows);

}  // namespace quillmoth
