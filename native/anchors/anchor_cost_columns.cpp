/*
 * Holds the single column list of quillmoth_anchor_cost_breakdown, which maps each
 * AnchorCostBreakdownRow field to a typed column. The table schema and the row insert are both
 * derived from it, so the created table and the bound values agree in order and type. The list and
 * the schema are function-local statics, built on first use.
 */
#include "anchors/anchor_cost_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

const ColumnList<AnchorCostBreakdownRow>& anchor_cost_breakdown_columns() {
  using Row = AnchorCostBreakdownRow;
  // The order of entries is the table's column order. The second string prefixes insert error
  // messages.
  static const ColumnList<Row> list{"quillmoth_anchor_cost_breakdown", "failed to insert compatibility sidecar row",
      {field<&Row::anchor_idx>(integer("anchor_idx")), field<&Row::symbol>(text("symbol")),
       field<&Row::anchor_kind>(text("anchor_kind")), field<&Row::total_us>(real("total_us")),
       field<&Row::self_us>(real("self_us")), field<&Row::aux_us>(real("aux_us")),
       field<&Row::graph_child_us>(real("graph_child_us")), field<&Row::residual_us>(real("residual_us")),
       field<&Row::raw_child_task_count>(integer("raw_child_task_count")), field<&Row::top_ops>(text("top_ops")),
       field<&Row::diagnostic_flags>(text("diagnostic_flags"))}};
  return list;
}

void insert_anchor_cost_breakdown_row(SidecarStatement& statement, const AnchorCostBreakdownRow& row) {
  insert_row(statement, anchor_cost_breakdown_columns(), row);
}

const TableSchema& anchor_cost_breakdown_table_schema() {
  // Built once from the list above, so adding a field there changes the schema too.
  static const TableSchema schema = table_schema_of(anchor_cost_breakdown_columns());
  return schema;
}

}  // namespace quillmoth
