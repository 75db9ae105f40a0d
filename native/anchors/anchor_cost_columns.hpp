#pragma once

#include "anchors/anchor_cost_breakdown.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// The columns of quillmoth_anchor_cost_breakdown in table order; every value
// is stored as the row holds it.
const ColumnList<AnchorCostBreakdownRow>& anchor_cost_breakdown_columns();

// The table's schema, derived from the column list above.
const TableSchema& anchor_cost_breakdown_table_schema();

// Binds one row to a statement prepared from the table's INSERT and steps it.
// A failed step throws SqliteError "failed to insert compatibility sidecar
// row: " and SQLite's message, after resetting the statement and clearing
// its bindings.
void insert_anchor_cost_breakdown_row(SidecarStatement& statement, const AnchorCostBreakdownRow& row);

}  // namespace quillmoth
