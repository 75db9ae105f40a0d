/*
 * Describes the five Position tables as column lists that map each row struct's fields onto named,
 * typed columns, with a table name and an insert error message, and derives each table's schema
 * from its list. write_position_sidecar_tables rewrites the Position table family in the sidecar
 * database at a path. It fills refinements, occurrences, members and edges by reading the model's
 * rows one index at a time into a single reused record. It then inserts the edge roles, which the
 * model computes as a whole list, and finally builds the position indexes and views. Column lists
 * and schemas are built on first use and shared by reference afterwards.
 */
#include "pipeline/position_tables.hpp"

#include "pipeline/output_tables.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

using namespace schema_columns;

// Columns follow the field order of PositionRefinementRow, and none is nullable.
const ColumnList<PositionRefinementRow>& position_refinement_columns() {
  using Row = PositionRefinementRow;
  static const ColumnList<Row> list{"quillmoth_position_refinement", "failed to insert Position refinement",
      {field<&Row::parent_position_id>(text("parent_position_id")), field<&Row::slot_ordinal>(integer("slot_ordinal")),
       field<&Row::child_position_id>(text("child_position_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

// parent_occurrence_id is the only nullable column of this table. The root occurrence has an empty
// parent id, and NullRule::empty_text is the rule that ties this column's null case to empty text.
const ColumnList<PositionOccurrenceRow>& position_occurrence_columns() {
  using Row = PositionOccurrenceRow;
  static const ColumnList<Row> list{"quillmoth_position_occurrence", "failed to insert Position occurrence",
      {field<&Row::occurrence_id>(text("occurrence_id")), field<&Row::position_id>(text("position_id")),
       field<&Row::parent_occurrence_id>(text_or_null("parent_occurrence_id"), NullRule::empty_text),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::tree_id>(text("tree_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::occurrence_idx>(integer("occurrence_idx")),
       field<&Row::repeat_iteration>(integer("repeat_iteration")),
       field<&Row::token_start_ordinal>(integer("token_start_ordinal")),
       field<&Row::token_end_exclusive>(integer("token_end_exclusive")),
       field<&Row::rooted_position_path>(text("rooted_position_path")),
       field<&Row::occurrence_path>(text("occurrence_path"))},
      TextBinding::copy};
  return list;
}

// A member is either a child occurrence or a terminal token, so the columns for the other kind are
// nullable. The child ids are empty for a terminal and keyed by NullRule::empty_text. The token
// ordinal is -1 for a child and keyed by NullRule::negative. The anchor is empty for a child or an
// unanchored token.
const ColumnList<PositionMemberRow>& position_member_columns() {
  using Row = PositionMemberRow;
  static const ColumnList<Row> list{"quillmoth_position_member", "failed to insert Position member",
      {field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_occurrence_id>(text("parent_occurrence_id")),
       field<&Row::slot_ordinal>(integer("slot_ordinal")), field<&Row::member_order>(integer("member_order")),
       field<&Row::member_kind>(text("member_kind")),
       field<&Row::child_position_id>(text_or_null("child_position_id"), NullRule::empty_text),
       field<&Row::child_occurrence_id>(text_or_null("child_occurrence_id"), NullRule::empty_text),
       field<&Row::terminal_token_ordinal>(integer_or_null("terminal_token_ordinal"), NullRule::negative),
       field<&Row::terminal_anchor_id>(text_or_null("terminal_anchor_id"), NullRule::empty_text),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::tree_id>(text("tree_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::member_path>(text("member_path"))},
      TextBinding::copy};
  return list;
}

// No edge column is nullable; parent and child each bring their Position id, occurrence id, index,
// repeat iteration and occurrence path, and the child also its token span.
const ColumnList<ExecutionTreeEdgeRow>& execution_tree_edge_columns() {
  using Row = ExecutionTreeEdgeRow;
  static const ColumnList<Row> list{"quillmoth_execution_tree_edge", "failed to insert execution tree edge",
      {field<&Row::edge_id>(text("edge_id")), field<&Row::edge_role_id>(text("edge_role_id")),
       field<&Row::edge_order>(integer("edge_order")),
       field<&Row::edge_ordinal_in_role>(integer("edge_ordinal_in_role")),
       field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_tree_path>(text("parent_tree_path")),
       field<&Row::parent_occurrence_id>(text("parent_occurrence_id")),
       field<&Row::parent_occurrence_idx>(integer("parent_occurrence_idx")),
       field<&Row::parent_repeat_iteration>(integer("parent_repeat_iteration")),
       field<&Row::parent_occurrence_path>(text("parent_occurrence_path")),
       field<&Row::child_position_id>(text("child_position_id")),
       field<&Row::child_occurrence_id>(text("child_occurrence_id")),
       field<&Row::child_occurrence_idx>(integer("child_occurrence_idx")),
       field<&Row::child_repeat_iteration>(integer("child_repeat_iteration")),
       field<&Row::child_token_start_ordinal>(integer("child_token_start_ordinal")),
       field<&Row::child_token_end_exclusive>(integer("child_token_end_exclusive")),
       field<&Row::child_occurrence_path>(text("child_occurrence_path")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

// Counts and the per-parent min and max summarise every parent occurrence of one role, and no
// column of the role table is nullable.
const ColumnList<ExecutionTreeEdgeRoleRow>& execution_tree_edge_role_columns() {
  using Row = ExecutionTreeEdgeRoleRow;
  static const ColumnList<Row> list{"quillmoth_execution_tree_edge_role", "failed to insert execution tree edge role",
      {field<&Row::edge_role_id>(text("edge_role_id")), field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_tree_path>(text("parent_tree_path")),
       field<&Row::child_position_id>(text("child_position_id")),
       field<&Row::parent_occurrence_count>(integer("parent_occurrence_count")),
       field<&Row::concrete_edge_count>(integer("concrete_edge_count")),
       field<&Row::edges_per_parent_min>(integer("edges_per_parent_min")),
       field<&Row::edges_per_parent_max>(integer("edges_per_parent_max")),
       field<&Row::population_support>(text("population_support")),
       field<&Row::first_edge_order>(integer("first_edge_order")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

namespace {

// Inserts one list of the model through its table's INSERT, reading every
// row into the same record so that its texts' storage is reused.
template <class Row>
void fill_position_table(sqlite3* db, const ColumnList<Row>& list, const PositionModel& model, std::size_t count,
                         void (PositionModel::*read)(std::size_t, Row&) const) {
  // One prepared INSERT serves every row of the list, and the record is declared outside the loop
  // so it persists across iterations.
  SidecarStatement statement(db, render_insert(list));
  Row row;
  for (std::size_t i = 0; i < count; ++i) {
    (model.*read)(i, row);
    insert_row(statement, list, row);
  }
}

}  // namespace

// The family holds ten schemas: the five Position tables plus the semantic tree, semantic node,
// anchor, event and viz node anchor tables, and all ten are handed to rewrite_table_family
// together.
std::vector<TableSchema> position_table_family_schemas() {
  return {position_refinement_table_schema(), position_occurrence_table_schema(), position_member_table_schema(),
          execution_tree_edge_table_schema(), execution_tree_edge_role_table_schema(), semantic_tree_table_schema(),
          semantic_node_table_schema(), anchor_table_schema(), event_table_schema(), viz_node_anchor_table_schema()};
}

void create_position_indexes(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::position_indexes, kSidecarExecError);
}

// Dropping the group's views before creating them means each write replaces whatever view
// definitions the database already held for this group.
void create_position_views(sqlite3* db) {
  drop_sql_object_group(db, SqlObjectGroup::position_views, kSidecarExecError);
  create_sql_object_group(db, SqlObjectGroup::position_views, kSidecarExecError);
}

void write_position_sidecar_tables(std::string_view path, const PositionModel& model) {
  // The name list gives only the five Position tables, which are the ones this callback fills; the
  // other schemas of the family are passed along without being filled here.
  rewrite_table_family(path, position_table_family_schemas(),
                       {"quillmoth_position_member", "quillmoth_execution_tree_edge",
                        "quillmoth_execution_tree_edge_role", "quillmoth_position_occurrence",
                        "quillmoth_position_refinement"},
                       [&](sqlite3* db) {
                         fill_position_table(db, position_refinement_columns(), model, model.refinement_count(),
                                             &PositionModel::read_refinement);
                         fill_position_table(db, position_occurrence_columns(), model, model.occurrence_count(),
                                             &PositionModel::read_occurrence);
                         fill_position_table(db, position_member_columns(), model, model.member_count(),
                                             &PositionModel::read_member);
                         fill_position_table(db, execution_tree_edge_columns(), model, model.edge_count(),
                                             &PositionModel::read_edge);
                         // Edge roles have no per-index reader. edge_role_rows aggregates over all
                         // edges and returns every role at once, so the roles are inserted from
                         // that vector through their own statement.
                         const std::vector<ExecutionTreeEdgeRoleRow> roles = model.edge_role_rows();
                         SidecarStatement role_insert(db, render_insert(execution_tree_edge_role_columns()));
                         for (const ExecutionTreeEdgeRoleRow& role : roles) {
                           insert_row(role_insert, execution_tree_edge_role_columns(), role);
                         }
                         // Indexes and views are created only after all five tables hold their
                         // rows, so they are built over complete tables.
                         create_position_indexes(db);
                         create_position_views(db);
                       });
}

// Each schema is derived from its column list once and kept in a function-local static. The table
// definition and the INSERT rendered by render_insert come from the same list, so they name the
// same columns in the same order.
const TableSchema& position_refinement_table_schema() {
  static const TableSchema schema = table_schema_of(position_refinement_columns());
  return schema;
}

const TableSchema& position_occurrence_table_schema() {
  static const TableSchema schema = table_schema_of(position_occurrence_columns());
  return schema;
}

const TableSchema& position_member_table_schema() {
  static const TableSchema schema = table_schema_of(position_member_columns());
  return schema;
}

const TableSchema& execution_tree_edge_table_schema() {
  static const TableSchema schema = table_schema_of(execution_tree_edge_columns());
  return schema;
}

const TableSchema& execution_tree_edge_role_table_schema() {
  static const TableSchema schema = table_schema_of(execution_tree_edge_role_columns());
  return schema;
}

}  // namespace quillmoth
