/*
 * Defines the schemas of the five position tables. Each function builds its TableSchema once, as a
 * function-local static on first call, and returns a reference that stays valid for the rest of
 * the run, so later calls do no work. Each schema lists the table name and its columns in table
 * order. The `_or_null` helpers mark the columns that may hold NULL. All five tables carry db_idx,
 * device_id, tree_id and view_name, and none passes a primary key.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Positions of each structural tree: refinement slots, occurrences, the
// members filling each occurrence's slots, execution-tree edges and one
// summary per edge role.

const TableSchema& position_refinement_table_schema() {
  // A refinement row ties one slot_ordinal of a parent position to a child position. No column
  // here may be NULL.
  static const TableSchema schema{"quillmoth_position_refinement",
      {text("parent_position_id"), integer("slot_ordinal"), text("child_position_id"), integer("db_idx"),
       integer("device_id"), text("tree_id"), text("view_name")}};
  return schema;
}

const TableSchema& position_occurrence_table_schema() {
  // parent_occurrence_id is the only nullable column, so an occurrence row may have no parent
  // occurrence.
  static const TableSchema schema{"quillmoth_position_occurrence",
      {text("occurrence_id"), text("position_id"), text_or_null("parent_occurrence_id"), integer("db_idx"),
       integer("device_id"), text("tree_id"), text("view_name"), integer("occurrence_idx"),
       integer("repeat_iteration"), integer("token_start_ordinal"), integer("token_end_exclusive"),
       text("rooted_position_path"), text("occurrence_path")}};
  return schema;
}

const TableSchema& position_member_table_schema() {
  // The child ids and the terminal token and anchor are nullable, so a member row can fill one
  // group and leave the other NULL.
  static const TableSchema schema{"quillmoth_position_member",
      {text("parent_position_id"), text("parent_occurrence_id"), integer("slot_ordinal"), integer("member_order"),
       text("member_kind"), text_or_null("child_position_id"), text_or_null("child_occurrence_id"),
       integer_or_null("terminal_token_ordinal"), text_or_null("terminal_anchor_id"), integer("db_idx"),
       integer("device_id"), text("tree_id"), text("view_name"), text("member_path")}};
  return schema;
}

const TableSchema& execution_tree_edge_table_schema() {
  // This table has 21 columns, all NOT NULL. Each edge row copies the occurrence fields of both
  // its parent and its child.
  static const TableSchema schema{"quillmoth_execution_tree_edge",
      {text("edge_id"), text("edge_role_id"), integer("edge_order"), integer("edge_ordinal_in_role"),
       text("parent_position_id"), text("parent_tree_path"), text("parent_occurrence_id"),
       integer("parent_occurrence_idx"), integer("parent_repeat_iteration"), text("parent_occurrence_path"),
       text("child_position_id"), text("child_occurrence_id"), integer("child_occurrence_idx"),
       integer("child_repeat_iteration"), integer("child_token_start_ordinal"),
       integer("child_token_end_exclusive"), text("child_occurrence_path"), integer("db_idx"), integer("device_id"),
       text("tree_id"), text("view_name")}};
  return schema;
}

const TableSchema& execution_tree_edge_role_table_schema() {
  // Each row is tied to edges by the edge_role_id that every edge row also carries. It stores the
  // role's counts and the minimum and maximum edges per parent, all NOT NULL.
  static const TableSchema schema{"quillmoth_execution_tree_edge_role",
      {text("edge_role_id"), text("parent_position_id"), text("parent_tree_path"), text("child_position_id"),
       integer("parent_occurrence_count"), integer("concrete_edge_count"), integer("edges_per_parent_min"),
       integer("edges_per_parent_max"), text("population_support"), integer("first_edge_order"), integer("db_idx"),
       integer("device_id"), text("tree_id"), text("view_name")}};
  return schema;
}

}  // namespace quillmoth
