/*
 * Defines the eight schemas of the report tree and the semantic trees, each a function-local
 * static built on first call and returned by reference. Every table carries db_idx, device_id and
 * view_name. Unlike the cost tables, most descriptive and metric columns here are nullable. Node
 * rows hold both a node_id and a local_node_id. Edge tables pair parent and child node ids, and
 * anchor tables pair node ids with anchor ids.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// The native report tree and the anchor tree of every device.

const TableSchema& viz_node_table_schema() {
  // This table has 32 columns. Only node_id, db_idx, device_id, view_name and local_node_id are
  // NOT NULL; every label, count, timing and raw_json column may be NULL.
  static const TableSchema schema{"quillmoth_viz_node",
      {text("node_id"), integer("db_idx"), integer("device_id"), text("view_name"), text("local_node_id"),
       text_or_null("path"), text_or_null("node_type"), text_or_null("kind"), text_or_null("symbol"),
       text_or_null("label"), text_or_null("category"), integer_or_null("depth"), integer_or_null("level"),
       text_or_null("repeat_label"), integer_or_null("repeat_count"), integer_or_null("occurrence_count"),
       integer_or_null("anchor_count"), real_or_null("anchors_per_occurrence"), integer_or_null("first_anchor_idx"),
       integer_or_null("last_anchor_idx"), real_or_null("compute_us"), real_or_null("comm_us"),
       real_or_null("idle_us"), real_or_null("total_us"), real_or_null("avg_compute_us"),
       real_or_null("avg_comm_us"), real_or_null("avg_idle_us"), real_or_null("avg_total_us"),
       real_or_null("self_us"), real_or_null("aux_events"), real_or_null("aux_us"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& viz_edge_table_schema() {
  // edge_order is NOT NULL, so every edge keeps its position among its siblings; edge_kind and
  // raw_json may be NULL.
  static const TableSchema schema{"quillmoth_viz_edge",
      {text("parent_node_id"), text("child_node_id"), integer("db_idx"), integer("device_id"), text("view_name"),
       integer("edge_order"), text_or_null("edge_kind"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& viz_node_anchor_table_schema() {
  // Unlike viz_node, the timing columns here use real(), not real_or_null(), so each anchor row
  // must carry them. repeat_context is the only nullable column.
  static const TableSchema schema{"quillmoth_viz_node_anchor",
      {text("node_id"), text("anchor_id"), integer("db_idx"), integer("device_id"), text("view_name"),
       integer("occurrence_idx"), integer("anchor_order"), text("coverage_kind"), text_or_null("repeat_context"),
       real("compute_us"), real("comm_us"), real("idle_us"), real("total_us"), real("self_us"), real("aux_events"),
       real("aux_us")}};
  return schema;
}

const TableSchema& anchor_primary_node_table_schema() {
  // Every column is NOT NULL, including the reason text, and the table has no raw_json.
  static const TableSchema schema{"quillmoth_anchor_primary_node",
      {text("anchor_id"), text("node_id"), integer("db_idx"), integer("device_id"), text("view_name"),
       text("reason")}};
  return schema;
}

const TableSchema& loop_node_table_schema() {
  // Apart from the id, db_idx, device_id and view_name, every column is nullable, including
  // loop_rank and loop_total_pct.
  static const TableSchema schema{"quillmoth_loop_node",
      {text("node_id"), integer("db_idx"), integer("device_id"), text("view_name"), integer_or_null("loop_rank"),
       text_or_null("repeat_label"), integer_or_null("repeat_count"), integer_or_null("occurrence_count"),
       integer_or_null("anchor_count"), real_or_null("total_us"), real_or_null("avg_total_us"),
       real_or_null("compute_us"), real_or_null("comm_us"), real_or_null("idle_us"), real_or_null("loop_total_pct"),
       text_or_null("raw_json")}};
  return schema;
}

const TableSchema& semantic_tree_table_schema() {
  // tree_id, db_idx, device_id, view_name and tree_kind are NOT NULL. The stem, root node,
  // schema_version and the remaining descriptive text fields may be NULL.
  static const TableSchema schema{"quillmoth_semantic_tree",
      {text("tree_id"), integer("db_idx"), integer("device_id"), text("view_name"), text("tree_kind"),
       text_or_null("stem"), text_or_null("root_node_id"), text_or_null("schema_version"),
       text_or_null("semantic_projection"), text_or_null("macro_discovery"), text_or_null("readable_macro_mode"),
       text_or_null("auxiliary_attribution"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& semantic_node_table_schema() {
  // This table has 41 columns. Parent ids are nullable, while preorder_idx and sibling_order are
  // NOT NULL, so every node row fixes its place in the tree. The parent link is stored here as
  // well as in semantic_edge.
  static const TableSchema schema{"quillmoth_semantic_node",
      {text("node_id"), text("tree_id"), integer("db_idx"), integer("device_id"), text("view_name"),
       text("tree_kind"), text("local_node_id"), text_or_null("parent_node_id"),
       text_or_null("parent_local_node_id"), integer("preorder_idx"), integer("sibling_order"),
       text_or_null("path"), integer_or_null("depth"), integer_or_null("display_depth"),
       integer_or_null("loop_depth"), text_or_null("node_type"), text_or_null("semantic_kind"),
       text_or_null("symbol"), text_or_null("label"), text_or_null("category"), integer_or_null("repeat_count"),
       integer_or_null("occurrence_count"), integer_or_null("anchor_count"), integer_or_null("first_anchor_idx"),
       integer_or_null("last_anchor_idx"), integer_or_null("start_ns"), integer_or_null("end_ns"),
       real_or_null("compute_us"), real_or_null("comm_us"), real_or_null("idle_us"), real_or_null("total_us"),
       real_or_null("avg_compute_us"), real_or_null("avg_comm_us"), real_or_null("avg_idle_us"),
       real_or_null("avg_total_us"), real_or_null("self_us"), real_or_null("aux_event_count"),
       real_or_null("aux_us"), real_or_null("hidden_aux_event_count"), real_or_null("hidden_aux_us"),
       text_or_null("raw_json")}};
  return schema;
}

const TableSchema& semantic_edge_table_schema() {
  // Edges carry tree_id and tree_kind as well as both node ids. edge_kind and raw_json may be
  // NULL.
  static const TableSchema schema{"quillmoth_semantic_edge",
      {text("parent_node_id"), text("child_node_id"), text("tree_id"), integer("db_idx"), integer("device_id"),
       text("view_name"), text("tree_kind"), integer("edge_order"), text_or_null("edge_kind"),
       text_or_null("raw_json")}};
  return schema;
}

}  // namespace quillmoth
