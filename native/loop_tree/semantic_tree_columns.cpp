/*
 * Maps the three semantic-tree row types onto their SQLite tables and writes rows through those
 * mappings. Each table has one function-local column list, built on first use, which gives the
 * table name, the insert failure message and the fields in column order. A table's schema function
 * and its row writer both read that list, so the CREATE and INSERT sides stay in step. A writer's
 * statement must have been prepared from the matching table's INSERT.
 */
#include "loop_tree/semantic_tree_columns.hpp"

#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

// tree_id and tree_kind are required texts, while the stem, the root node id and the mode and
// projection texts are nullable kinds. Texts are copied when bound, so the row's strings need not
// outlive the bind.
const ColumnList<SemanticTreeRow>& semantic_tree_columns() {
  using Row = SemanticTreeRow;
  static const ColumnList<Row> list{"quillmoth_semantic_tree", "failed to insert compatibility semantic tree row",
      {field<&Row::tree_id>(text("tree_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::tree_kind>(text("tree_kind")), field<&Row::stem>(text_or_null("stem")),
       field<&Row::root_node_id>(text_or_null("root_node_id")),
       field<&Row::schema_version>(text_or_null("schema_version")),
       field<&Row::semantic_projection>(text_or_null("semantic_projection")),
       field<&Row::macro_discovery>(text_or_null("macro_discovery")),
       field<&Row::readable_macro_mode>(text_or_null("readable_macro_mode")),
       field<&Row::auxiliary_attribution>(text_or_null("auxiliary_attribution")),
       field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// Node rows repeat tree_id and tree_kind beside their own ids. preorder_idx and sibling_order are
// required integers, while depth, display_depth and loop_depth are nullable kinds. The parent ids
// are nullable kinds, but an empty parent text is bound as an empty text, not NULL. repeat_count
// alone has NullRule::zero, so 0 becomes NULL and 3 stays 3. start_ns 0 is stored as 0. Both aux
// event counts are declared real, not integer.
const ColumnList<SemanticNodeRow>& semantic_node_columns() {
  using Row = SemanticNodeRow;
  static const ColumnList<Row> list{"quillmoth_semantic_node", "failed to insert compatibility semantic node row",
      {field<&Row::node_id>(text("node_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::view_name>(text("view_name")), field<&Row::tree_kind>(text("tree_kind")),
       field<&Row::local_node_id>(text("local_node_id")), field<&Row::parent_node_id>(text_or_null("parent_node_id")),
       field<&Row::parent_local_node_id>(text_or_null("parent_local_node_id")),
       field<&Row::preorder_idx>(integer("preorder_idx")), field<&Row::sibling_order>(integer("sibling_order")),
       field<&Row::path>(text_or_null("path")), field<&Row::depth>(integer_or_null("depth")),
       field<&Row::display_depth>(integer_or_null("display_depth")),
       field<&Row::loop_depth>(integer_or_null("loop_depth")), field<&Row::node_type>(text_or_null("node_type")),
       field<&Row::semantic_kind>(text_or_null("semantic_kind")), field<&Row::symbol>(text_or_null("symbol")),
       field<&Row::label>(text_or_null("label")), field<&Row::category>(text_or_null("category")),
       field<&Row::repeat_count>(integer_or_null("repeat_count"), NullRule::zero),
       field<&Row::occurrence_count>(integer_or_null("occurrence_count")),
       field<&Row::anchor_count>(integer_or_null("anchor_count")),
       field<&Row::first_anchor_idx>(integer_or_null("first_anchor_idx")),
       field<&Row::last_anchor_idx>(integer_or_null("last_anchor_idx")),
       field<&Row::start_ns>(integer_or_null("start_ns")), field<&Row::end_ns>(integer_or_null("end_ns")),
       field<&Row::compute_us>(real_or_null("compute_us")), field<&Row::comm_us>(real_or_null("comm_us")),
       field<&Row::idle_us>(real_or_null("idle_us")), field<&Row::total_us>(real_or_null("total_us")),
       field<&Row::avg_compute_us>(real_or_null("avg_compute_us")),
       field<&Row::avg_comm_us>(real_or_null("avg_comm_us")), field<&Row::avg_idle_us>(real_or_null("avg_idle_us")),
       field<&Row::avg_total_us>(real_or_null("avg_total_us")), field<&Row::self_us>(real_or_null("self_us")),
       field<&Row::aux_event_count>(real_or_null("aux_event_count")), field<&Row::aux_us>(real_or_null("aux_us")),
       field<&Row::hidden_aux_event_count>(real_or_null("hidden_aux_event_count")),
       field<&Row::hidden_aux_us>(real_or_null("hidden_aux_us")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// Edge rows name both node ids and repeat tree_id and tree_kind, all required texts. edge_order is
// required too, while edge_kind and raw_json are nullable kinds.
const ColumnList<SemanticEdgeRow>& semantic_edge_columns() {
  using Row = SemanticEdgeRow;
  static const ColumnList<Row> list{"quillmoth_semantic_edge", "failed to insert compatibility semantic edge row",
      {field<&Row::parent_node_id>(text("parent_node_id")), field<&Row::child_node_id>(text("child_node_id")),
       field<&Row::tree_id>(text("tree_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::tree_kind>(text("tree_kind")), field<&Row::edge_order>(integer("edge_order")),
       field<&Row::edge_kind>(text_or_null("edge_kind")), field<&Row::raw_json>(text_or_null("raw_json"))},
      TextBinding::copy};
  return list;
}

// The three writers differ only in the list they pass to insert_row. A failure surfaces as
// SqliteError carrying that list's message, such as "failed to insert compatibility semantic node
// row", and SQLite's text.
void insert_semantic_tree_row(SidecarStatement& statement, const SemanticTreeRow& row) {
  insert_row(statement, semantic_tree_columns(), row);
}

void insert_semantic_node_row(SidecarStatement& statement, const SemanticNodeRow& row) {
  insert_row(statement, semantic_node_columns(), row);
}

void insert_semantic_edge_row(SidecarStatement& statement, const SemanticEdgeRow& row) {
  insert_row(statement, semantic_edge_columns(), row);
}

// Each schema is a function-local static derived from its column list, so the first call also
// builds the list. The reference stays valid for the program's lifetime.
const TableSchema& semantic_tree_table_schema() {
  static const TableSchema schema = table_schema_of(semantic_tree_columns());
  return schema;
}

const TableSchema& semantic_node_table_schema() {
  static const TableSchema schema = table_schema_of(semantic_node_columns());
  return schema;
}

const TableSchema& semantic_edge_table_schema() {
  static const TableSchema schema = table_schema_of(semantic_edge_columns());
  return schema;
}

}  // namespace quillmoth
