/*
 * Creates named groups of SQL views on a connection, each reporting failures with the sidecar's
 * exec error wording.
 */
#include "pipeline/graph_replay_views.hpp"

#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

void create_graph_replay_views(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::cuda_graph_views, kSidecarExecError);
}

void create_graph_body_member_view(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::graph_body_member_view, kSidecarExecError);
}

void create_replay_cost_member_view(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::replay_cost_member_view, kSidecarExecError);
}

void create_symbol_normalization_views(sqlite3* db) {
  // Dropping the group first makes every call replace these views, unlike the other three
  // functions, which keep a view that already exists.
  drop_sql_object_group(db, SqlObjectGroup::symbol_normalization_views, kSidecarExecError);
  create_sql_object_group(db, SqlObjectGroup::symbol_normalization_views, kSidecarExecError);
}

}  // namespace quillmoth
