/*
 * Each creator runs one registered SQL object group on the caller's connection and throws with
 * kSidecarExecError on failure. The drop helper removes two of those groups, the occurrence view
 * first and then the anchor view, so that those two creators can make them anew.
 */
#include "pipeline/tree_node_views.hpp"

#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

void create_tree_node_anchor_view(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::tree_node_anchor_view, kSidecarExecError);
}

void create_tree_node_occurrence_view(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::tree_node_occurrence_view, kSidecarExecError);
}

void create_node_cost_views(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::node_cost_views, kSidecarExecError);
}

void create_tree_node_view(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::tree_node_view, kSidecarExecError);
}

void drop_tree_node_anchor_views(sqlite3* db) {
  // Dropped before the anchor-view group, matching the order stated for the drop.
  drop_sql_object_group(db, SqlObjectGroup::tree_node_occurrence_view, kSidecarExecError);
  drop_sql_object_group(db, SqlObjectGroup::tree_node_anchor_view, kSidecarExecError);
}

}  // namespace quillmoth
