#pragma once

#include "loop_tree/anchor_tree.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// The columns of the three semantic tree tables, in table order. Texts are
// copied when bound, an empty text stays an empty text; `repeat_count` 0 (no
// repeat) is stored as NULL; every other field is stored as its row holds it.
const ColumnList<SemanticTreeRow>& semantic_tree_columns();
const ColumnList<SemanticNodeRow>& semantic_node_columns();
const ColumnList<SemanticEdgeRow>& semantic_edge_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& semantic_tree_table_schema();
const TableSchema& semantic_node_table_schema();
const TableSchema& semantic_edge_table_schema();

// Row writers of the semantic tree tables: each binds one row to a statement
// prepared from its table's INSERT and steps it. A failed bind or step
// throws SqliteError (the bind message of the value's kind, or "failed to
// insert compatibility semantic <kind> row: " and SQLite's message).
void insert_semantic_tree_row(SidecarStatement& statement, const SemanticTreeRow& row);
void insert_semantic_node_row(SidecarStatement& statement, const SemanticNodeRow& row);
void insert_semantic_edge_row(SidecarStatement& statement, const SemanticEdgeRow& row);

}  // namespace quillmoth
