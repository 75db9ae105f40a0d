/*
 * Creates every view in the exact replay partition group in group order, rendering each one's SQL
 * and running it on the augmented database.
 */
#include "catalog/exact_replay_partition.hpp"

#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

void create_exact_replay_partition_views(const SqliteConnection& db) {
  for (const SqlObject* view : sql_object_group(SqlObjectGroup::exact_replay_partition_views)) {
    // The status view gets its own failure message, so the error says which kind of view failed.
    exec_augmented_sql(db, render_sql_object(*view),
                       view->name == "quillmoth_v_exact_replay_partition_status"
                           ? "failed to create exact replay partition status view"
                           : "failed to create exact replay partition view");
  }
}

}  // namespace quillmoth
