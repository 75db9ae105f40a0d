#pragma once

#include "loop_tree/report_tree.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// The columns of the five report-tree tables, in table order. Texts are
// copied when bound; `repeat_count` 0 (no repeat) is stored as NULL; every
// other field is stored as its row holds it, `aux_events` as a REAL count.
const ColumnList<VizNodeRow>& viz_node_columns();
const ColumnList<VizEdgeRow>& viz_edge_columns();
const ColumnList<LoopNodeRow>& loop_node_columns();
const ColumnList<VizNodeAnchorRow>& viz_node_anchor_columns();
const ColumnList<AnchorPrimaryNodeRow>& anchor_primary_node_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& viz_node_table_schema();
const TableSchema& viz_edge_table_schema();
const TableSchema& loop_node_table_schema();
const TableSchema& viz_node_anchor_table_schema();
const TableSchema& anchor_primary_node_table_schema();

// Row writers of the report-tree tables: each binds one row to a statement
// prepared from its table's INSERT and steps it. A failed bind or step
// throws SqliteError (the bind message of the value's kind, or "failed to
// insert compatibility <kind> row: " and SQLite's message).
void insert_viz_node_row(SidecarStatement& statement, const VizNodeRow& row);
void insert_viz_edge_row(SidecarStatement& statement, const VizEdgeRow& row);
void insert_loop_node_row(SidecarStatement& statement, const LoopNodeRow& row);
void insert_viz_node_anchor_row(SidecarStatement& statement, const VizNodeAnchorRow& row);
void insert_anchor_primary_node_row(SidecarStatement& statement, const AnchorPrimaryNodeRow& row);

}  // namespace quillmoth
