/*
 * Builds two groups of SQL views on a connection: the replay-annotated timeline views and the
 * replay Position view. Each group is built only when every table it needs is present. For each
 * group the drop statements always run first, and the create statements run only when the
 * prerequisites were found. Because the drops always run, a definition left by an earlier run
 * cannot outlive its tables.
 */
#include "evidence_roles/annotated_timeline_views.hpp"

#include <string>

#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace {

// Creates a group whose prerequisites are all in the database, and drops it
// otherwise, so that no stale definition survives.
void materialize_when_present(const SqliteConnection& db, SqlObjectGroup group, std::string_view inspect_context,
                              std::string_view create_context, std::string_view drop_context) {
  const bool present =
      sql_object_group_prerequisites_present(db.handle(), group, std::string(inspect_context) + ": ");
  // Drop errors are reported under the create context when the group will be rebuilt, and under
  // the drop context when it is only being removed.
  for (const std::string& drop : sql_object_drop_statements(group)) {
    exec_augmented_sql(db, drop, present ? create_context : drop_context);
  }
  if (!present) return;
  for (const std::string& create : sql_object_create_statements(group)) exec_augmented_sql(db, create, create_context);
}

}  // namespace

void materialize_annotated_timeline_views(const SqliteConnection& db) {
  materialize_when_present(db, SqlObjectGroup::annotated_timeline_views,
                           "failed to inspect annotated timeline view prerequisites",
                           "failed to materialize replay-annotated timeline views",
                           "failed to drop unavailable replay-annotated timeline views");
  materialize_when_present(db, SqlObjectGroup::replay_position_view,
                           "failed to inspect replay Position view prerequisites",
                           "failed to materialize replay Position realization view",
                           "failed to drop unavailable replay Position realization view");
}

}  // namespace quillmoth
