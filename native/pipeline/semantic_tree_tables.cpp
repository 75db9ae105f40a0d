/*
 * Writes the semantic tree, node and edge tables of a sidecar database. Each writer passes
 * rewrite_table_family the three semantic tree schemas, the names of the tables whose rows it
 * replaces, and a callback. On the connection it is given, the callback fills those tables one row
 * list at a time and only then creates the semantic tree views, so the views are made after the
 * tables they read exist.
 */
#include "pipeline/semantic_tree_tables.hpp"

#include "loop_tree/semantic_tree_columns.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/semantic_tree_views.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

namespace {

using writers_detail::fill_table;

// Every writer ensures all three tables, so the views it creates can read them.
std::vector<TableSchema> semantic_tree_schemas() {
  return {semantic_tree_table_schema(), semantic_node_table_schema(), semantic_edge_table_schema()};
}

}  // namespace

// Replaces the rows of quillmoth_semantic_tree only. The node and edge tables are still ensured
// through the schema list, but their rows are left as they are.
void write_semantic_tree_table(std::string_view path, const std::vector<SemanticTreeRow>& rows) {
  rewrite_table_family(path, semantic_tree_schemas(), {"quillmoth_semantic_tree"}, [&](sqlite3* db) {
    fill_table(db, semantic_tree_columns(), rows, &insert_semantic_tree_row);
    create_semantic_tree_views(db);
  });
}

// Edges are named first among the tables to clear, but nodes are filled before edges. Both lists
// are written inside the same callback.
void write_semantic_node_tables(std::string_view path, const SemanticNodeRows& rows) {
  rewrite_table_family(path, semantic_tree_schemas(), {"quillmoth_semantic_edge", "quillmoth_semantic_node"},
                       [&](sqlite3* db) {
                         fill_table(db, semantic_node_columns(), rows.nodes, &insert_semantic_node_row);
                         fill_table(db, semantic_edge_columns(), rows.edges, &insert_semantic_edge_row);
                         create_semantic_tree_views(db);
                       });
}

// Takes a whole AnchorTree and writes its trees, nodes and edges lists to the three tables in that
// order, then creates the views.
void write_semantic_tables(std::string_view path, const AnchorTree& tree) {
  rewrite_table_family(path, semantic_tree_schemas(),
                       {"quillmoth_semantic_edge", "quillmoth_semantic_node", "quillmoth_semantic_tree"},
                       [&](sqlite3* db) {
                         fill_table(db, semantic_tree_columns(), tree.trees, &insert_semantic_tree_row);
                         fill_table(db, semantic_node_columns(), tree.nodes, &insert_semantic_node_row);
                         fill_table(db, semantic_edge_columns(), tree.edges, &insert_semantic_edge_row);
                         create_semantic_tree_views(db);
                       });
}

}  // namespace quillmoth
