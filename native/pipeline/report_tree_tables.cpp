/*
 * Writes the report-tree tables and views into a sidecar through rewrite_table_family. Each writer
 * lists the schemas to ensure, with the view source tables first, then names the tables whose rows
 * it replaces. It then supplies a callback that fills those tables and creates views on the same
 * connection. write_report_tree_tables fills all five tables and runs both writers' view steps in
 * one callback.
 */
#include "pipeline/report_tree_tables.hpp"

#include <vector>

#include "loop_tree/report_tree_columns.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/tree_node_views.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

namespace {

using writers_detail::fill_table;

// The tables the tree views read, besides the tree's own tables.
std::vector<TableSchema> tree_view_source_schemas() {
  // These schemas are listed but never named among the replaced tables, so they are only ensured
  // and their rows are kept.
  return {event_table_schema(), anchor_table_schema(), anchor_aux_slot_table_schema(), aux_link_table_schema()};
}

}  // namespace

void write_loop_viz_node_tables(std::string_view path, const LoopVizNodeRows& rows) {
  std::vector<TableSchema> schemas = tree_view_source_schemas();
  // The node-anchor schema is ensured so the views can read it, but it is not among the replaced
  // names, so its rows stay as they were.
  schemas.insert(schemas.end(), {viz_node_table_schema(), viz_edge_table_schema(), viz_node_anchor_table_schema(),
                                 loop_node_table_schema()});
  rewrite_table_family(path, schemas, {"quillmoth_loop_node", "quillmoth_viz_edge", "quillmoth_viz_node"},
                       [&](sqlite3* db) {
                         fill_table(db, viz_node_columns(), rows.nodes, &insert_viz_node_row);
                         fill_table(db, viz_edge_columns(), rows.edges, &insert_viz_edge_row);
                         fill_table(db, loop_node_columns(), rows.loops, &insert_loop_node_row);
                         // Views are created after every fill, inside the same callback.
                         create_node_cost_views(db);
                         create_tree_node_view(db);
                       });
}

void write_viz_node_anchor_tables(std::string_view path, const VizNodeAnchorRows& rows) {
  std::vector<TableSchema> schemas = tree_view_source_schemas();
  schemas.insert(schemas.end(),
                 {viz_node_table_schema(), viz_node_anchor_table_schema(), anchor_primary_node_table_schema()});
  rewrite_table_family(path, schemas, {"quillmoth_anchor_primary_node", "quillmoth_viz_node_anchor"},
                       [&](sqlite3* db) {
                         fill_table(db, viz_node_anchor_columns(), rows.node_anchors, &insert_viz_node_anchor_row);
                         fill_table(db, anchor_primary_node_columns(), rows.primary_nodes, &insert_anchor_primary_node_row);
                         // The anchor views are dropped first so the two create steps that follow
                         // build them anew.
                         drop_tree_node_anchor_views(db);
                         create_tree_node_anchor_view(db);
                         create_tree_node_occurrence_view(db);
                         create_node_cost_views(db);
                       });
}

void write_report_tree_tables(std::string_view path, const NativeReportTree& tree) {
  std::vector<TableSchema> schemas = tree_view_source_schemas();
  schemas.insert(schemas.end(), {viz_node_table_schema(), viz_edge_table_schema(), viz_node_anchor_table_schema(),
                                 anchor_primary_node_table_schema(), loop_node_table_schema()});
  rewrite_table_family(path, schemas,
                       {"quillmoth_anchor_primary_node", "quillmoth_loop_node", "quillmoth_viz_node_anchor",
                        "quillmoth_viz_edge", "quillmoth_viz_node"},
                       [&](sqlite3* db) {
                         // The five fills come before any view step. The view steps are the union
                         // of both writers' steps, and create_node_cost_views runs only once.
                         fill_table(db, viz_node_columns(), tree.nodes, &insert_viz_node_row);
                         fill_table(db, viz_edge_columns(), tree.edges, &insert_viz_edge_row);
                         fill_table(db, viz_node_anchor_columns(), tree.node_anchors, &insert_viz_node_anchor_row);
                         fill_table(db, anchor_primary_node_columns(), tree.primary_nodes, &insert_anchor_primary_node_row);
                         fill_table(db, loop_node_columns(), tree.loops, &insert_loop_node_row);
                         drop_tree_node_anchor_views(db);
                         create_tree_node_anchor_view(db);
                         create_tree_node_occurrence_view(db);
                         create_node_cost_views(db);
                         create_tree_node_view(db);
                       });
}

}  // namespace quillmoth
