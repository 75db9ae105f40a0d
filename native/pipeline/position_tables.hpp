#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "pipeline/position_model.hpp"
#include "schema/output_columns.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// The columns of the five Position tables, in table order. Texts are copied
// when bound; the root's empty parent occurrence, a terminal's empty child
// ids, a missing anchor and a child's token ordinal -1 are stored as NULL.
const ColumnList<PositionRefinementRow>& position_refinement_columns();
const ColumnList<PositionOccurrenceRow>& position_occurrence_columns();
const ColumnList<PositionMemberRow>& position_member_columns();
const ColumnList<ExecutionTreeEdgeRow>& execution_tree_edge_columns();
const ColumnList<ExecutionTreeEdgeRoleRow>& execution_tree_edge_role_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& position_refinement_table_schema();
const TableSchema& position_occurrence_table_schema();
const TableSchema& position_member_table_schema();
const TableSchema& execution_tree_edge_table_schema();
const TableSchema& execution_tree_edge_role_table_schema();

// What the Position writer ensures: the five Position tables, then the
// semantic tree and node, anchor, event and node-anchor tables its views read.
std::vector<TableSchema> position_table_family_schemas();

// The 16 lookup indexes of the Position and semantic node tables ("IF NOT
// EXISTS"), on the caller's connection inside its transaction.
void create_position_indexes(sqlite3* db);

// The six Position and tree-edge views, dropped and created anew, on the
// caller's connection inside its transaction.
void create_position_views(sqlite3* db);

// Replaces the rows of the five Position tables (every tree and database
// index) with the model's, in model order, with one edge-role row per role
// of the edges, and creates the indexes and views, all in one
// transaction: a failure leaves the tables as they were.
void write_position_sidecar_tables(std::string_view path, const PositionModel& model);

}  // namespace quillmoth
