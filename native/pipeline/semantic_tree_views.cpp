/*
 * Creates the semantic tree views as one SQL object group, reporting failures with
 * kSidecarExecError.
 */
#include "pipeline/semantic_tree_views.hpp"

#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

void create_semantic_tree_views(sqlite3* db) {
  create_sql_object_group(db, SqlObjectGroup::semantic_tree_views, kSidecarExecError);
}

}  // namespace quillmoth
