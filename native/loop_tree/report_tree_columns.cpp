/*
 * Describes how the five report-tree row types map onto their SQLite tables, and writes rows
 * through those descriptions. Each table has one function-local column list, built on the first
 * call and shared by later ones. The list names the table and the insert failure message, and
 * lists each row field with its column kind in column order. The table's schema and its row writer
 * both read that same list, so adding, dropping or moving a field there changes the CREATE side
 * and the INSERT binding together. A writer's statement must have been prepared from the matching
 * table's INSERT.
 */
#include "loop_tree/report_tree_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

// Column order here is the table's column order; the struct's member order does not matter. Only
// repeat_count carries NullRule::zero, so a row with no repeat (0) is stored as NULL while 4 is
// stored as 4. The counts, anchor indexes and cost fields keep a held 0 as 0.
const ColumnList<VizNodeRow>& viz_node_columns() {
  using Row = VizNodeRow;
  // Built once under C++'s thread-safe static initialisation, and the returned reference stays
  // valid for the rest of the program. TextBinding::copy binds copies of the row's texts, so the
  // statement does not depend on the row's strings after the bind.
  static const ColumnList<Row> list{"quillmoth_viz_node", "failed to insert compatibility viz node row",
      {field<&Row::node_id>(text("node_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::local_node_id>(text("local_node_id")), field<&Row::path>(text_or_null("path")),
       field<&Row::node_type>(text_or_null("node_type")), field<&Row::kind>(text_or_null("kind")),
       field<&Row::symbol>(text_or_null("symbol")), field<&Row::label>(text_or_null("label")),
       field<&Row::category>(text_or_null("category")), field<&Row::depth>(integer_or_null("depth")),
       field<&Row::level>(integer_or_null("level")), field<&Row::repeat_label>(text_or_null("repeat_label")),
       field<&Row::repeat_count>(integer_or_null("repeat_count"), NullRule::zero),
       field<&Row::occurrence_count>(integer_or_null("occurrence_count")),
       field<&Row::anchor_count>(integer_or_null("anchor_count")),
       field<&Row::anchors_per_occurrence>(real_or_null("anchors_per_occurrence")),
       field<&Row::first_anchor_idx>(integer_or_null("first_anchor_idx")),
       field<&Row::last_anchor_idx>(integer_or_null("last_anchor_idx")),
       field<&Row::compute_us>(real_or_null("compute_us")), field<&Row::comm_us>(real_or_null("comm_us")),
       field<&Row::idle_us>(real_or_null("idle_us")), field<&Row::total_us>(real_or_null("total_us")),
       field<&Row::avg_compute_us>(real_or_null("avg_compute_us")),
       field<&Row::avg_comm_us>(real_or_null("avg_comm_us")), field<&Row::avg_idle_us>(real_or_null("avg_idle_us")),
       field<&Row::avg_total_us>(real_or_null("avg_total_us")), field<&Row::self_us>(real_or_null("self_us")),
       field<&Row::aux_events>(real_or_null("aux_events")), field<&Row::aux_us>(real_or_null("aux_us")),
       field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// Both node ids, db_idx, device_id, view_name and edge_order are required kinds. edge_kind is
// written as the row holds it, "tree" unless the row changed it.
const ColumnList<VizEdgeRow>& viz_edge_columns() {
  using Row = VizEdgeRow;
  static const ColumnList<Row> list{"quillmoth_viz_edge", "failed to insert compatibility viz edge row",
      {field<&Row::parent_node_id>(text("parent_node_id")), field<&Row::child_node_id>(text("child_node_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::view_name>(text("view_name")), field<&Row::edge_order>(integer("edge_order")),
       field<&Row::edge_kind>(text_or_null("edge_kind")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// loop_rank, the counts, the costs and loop_total_pct are written as held. As in the node table,
// repeat_count is the only field with the zero-to-NULL rule, so a loop row with repeat_count 0
// gets a NULL count.
const ColumnList<LoopNodeRow>& loop_node_columns() {
  using Row = LoopNodeRow;
  static const ColumnList<Row> list{"quillmoth_loop_node", "failed to insert compatibility loop node row",
      {field<&Row::node_id>(text("node_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::loop_rank>(integer_or_null("loop_rank")),
       field<&Row::repeat_label>(text_or_null("repeat_label")),
       field<&Row::repeat_count>(integer_or_null("repeat_count"), NullRule::zero),
       field<&Row::occurrence_count>(integer_or_null("occurrence_count")),
       field<&Row::anchor_count>(integer_or_null("anchor_count")), field<&Row::total_us>(real_or_null("total_us")),
       field<&Row::avg_total_us>(real_or_null("avg_total_us")), field<&Row::compute_us>(real_or_null("compute_us")),
       field<&Row::comm_us>(real_or_null("comm_us")), field<&Row::idle_us>(real_or_null("idle_us")),
       field<&Row::loop_total_pct>(real_or_null("loop_total_pct")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// Unlike the node and loop tables, every cost column here is declared with `real` rather than
// `real_or_null`. occurrence_idx, anchor_order and coverage_kind are required kinds, and
// repeat_context is the only nullable text. This list is bound once per token and covering
// occurrence, far more often than the others.
const ColumnList<VizNodeAnchorRow>& viz_node_anchor_columns() {
  using Row = VizNodeAnchorRow;
  static const ColumnList<Row> list{"quillmoth_viz_node_anchor", "failed to insert compatibility viz node anchor row",
      {field<&Row::node_id>(text("node_id")), field<&Row::anchor_id>(text("anchor_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::view_name>(text("view_name")), field<&Row::occurrence_idx>(integer("occurrence_idx")),
       field<&Row::anchor_order>(integer("anchor_order")), field<&Row::coverage_kind>(text("coverage_kind")),
       field<&Row::repeat_context>(text_or_null("repeat_context")), field<&Row::compute_us>(real("compute_us")),
       field<&Row::comm_us>(real("comm_us")), field<&Row::idle_us>(real("idle_us")),
       field<&Row::total_us>(real("total_us")), field<&Row::self_us>(real("self_us")),
       field<&Row::aux_events>(real("aux_events")), field<&Row::aux_us>(real("aux_us"))},
      TextBinding::copy};
  return list;
}

// All six columns are required kinds. reason is written as held, "smallest_covering_node" unless
// the row changed it.
const ColumnList<AnchorPrimaryNodeRow>& anchor_primary_node_columns() {
  using Row = AnchorPrimaryNodeRow;
  static const ColumnList<Row> list{"quillmoth_anchor_primary_node",
      "failed to insert compatibility anchor primary node row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::node_id>(text("node_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::view_name>(text("view_name")), field<&Row::reason>(text("reason"))},
      TextBinding::copy};
  return list;
}

// The five writers differ only in the column list they hand to insert_row. A failure reports that
// list's second text, such as "failed to insert compatibility viz node row", followed by SQLite's
// message.
void insert_viz_node_row(SidecarStatement& statement, const VizNodeRow& row) {
  insert_row(statement, viz_node_columns(), row);
}

void insert_viz_edge_row(SidecarStatement& statement, const VizEdgeRow& row) {
  insert_row(statement, viz_edge_columns(), row);
}

void insert_loop_node_row(SidecarStatement& statement, const LoopNodeRow& row) {
  insert_row(statement, loop_node_columns(), row);
}

void insert_viz_node_anchor_row(SidecarStatement& statement, const VizNodeAnchorRow& row) {
  insert_row(statement, viz_node_anchor_columns(), row);
}

void insert_anchor_primary_node_row(SidecarStatement& statement, const AnchorPrimaryNodeRow& row) {
  insert_row(statement, anchor_primary_node_columns(), row);
}

// Derived once from the column list, so calling this first also builds that list. The schema and
// the INSERT that insert_viz_node_row binds therefore name the same columns in the same order.
const TableSchema& viz_node_table_schema() {
  static const TableSchema schema = table_schema_of(viz_node_columns());
  return schema;
}

const TableSchema& viz_edge_table_schema() {
  static const TableSchema schema = table_schema_of(viz_edge_columns());
  return schema;
}

const TableSchema& loop_node_table_schema() {
  static const TableSchema schema = table_schema_of(loop_node_columns());
  return schema;
}

// The derived schema carries the list's `real` cost columns, unlike the node and loop tables'
// real_or_null costs.
const TableSchema& viz_node_anchor_table_schema() {
  static const TableSchema schema = table_schema_of(viz_node_anchor_columns());
  return schema;
}

const TableSchema& anchor_primary_node_table_schema() {
  static const TableSchema schema = table_schema_of(anchor_primary_node_columns());
  return schema;
}

}  // namespace quillmoth
