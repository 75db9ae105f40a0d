// The whole output schema as SQLite stores it: every table, index and view
// the program creates, compared with tests/schema/golden/output_schema.txt.
// A renamed, retyped, reordered or dropped column of any table, and any
// change of a registered view's or index's SQL, changes the stored CREATE
// text and fails here. QUILLMOTH_UPDATE_GOLDEN=1 rewrites the
// file after a deliberate change of the schema.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "evidence_roles/evidence_role_stage.hpp"
#include "model/native_ir.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "pipeline/compatibility_indexes.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/structural_views.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// One line per schema object: its type, its name and its CREATE text.
std::string stored_schema_text(const std::string& path) {
  std::string text;
  for (const std::string& row : query_rows(path, "SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2")) {
    text += row;
    text += '\n';
  }
  return text;
}

// The indexes and views made over tables this schema does not hold: a
// context import's own tables, which exist only when context files are
// given, and the raw table catalog of the embedded sources. The context and
// augmented tests cover them.
bool made_over_other_tables(const SqlObject& object) {
  static const std::set<SqlObjectGroup> kGroups = {
      SqlObjectGroup::raw_table_locator_index,
      SqlObjectGroup::context_record_indexes,      SqlObjectGroup::context_task_queue_index,
      SqlObjectGroup::scheduler_step_indexes,      SqlObjectGroup::scheduler_request_index,
      SqlObjectGroup::context_execution_indexes,   SqlObjectGroup::context_execution_scope,
      SqlObjectGroup::context_queue_pair_index,    SqlObjectGroup::context_runtime_call,
      SqlObjectGroup::context_replay_work_indexes, SqlObjectGroup::context_replay_views,
      SqlObjectGroup::context_assignment_views,
  };
  return kGroups.contains(object.group);
}

TEST(OutputSchema, MatchesTheGolden) {
  const TempDir dir;
  const std::string path = dir.file("output.db");
  ensure_all_compatibility_tables(path);
  ensure_global_collective_tables(path);
  {
    // The one index of the pipeline's index step that names a rule identity.
    const OutputConnection connection = open_compatibility_sidecar(path);
    for (const CompatibilityIndex& index : compatibility_indexes()) {
      if (index.name != "idx_quillmoth_symbol_rule_identity") continue;
      exec_sqlite(connection.handle(), render_create_index(index), kSidecarExecError);
    }
  }
  // The reconciliation writer adds its two indexes and its view.
  write_event_reconciliation_tables(path, NativeIr{}, 0);
  // The views phase makes the lookup indexes, the derived bubble tables and
  // every view of its creators, the parts computed at creation included.
  create_structural_views(path, false, discarded_diagnostics());
  // The evidence-role writer adds its tables, indexes and views, the
  // annotated timeline views among them.
  write_evidence_role_tables(path, load_default_signal_ruleset(""), EvidenceRoleRows{}, false,
                             discarded_diagnostics());
  {
    const OutputConnection connection = open_compatibility_sidecar(path);
    sqlite3* db = connection.handle();
    create_position_indexes(db);
    create_position_views(db);
    // Every other registered object is made from its SQL alone; on empty
    // tables, or over tables that are missing, since a view names its tables
    // only when it is queried.
    for (const SqlObject& object : sql_object_registry()) {
      if (made_over_other_tables(object)) continue;
      if (!query_rows(path, "SELECT name FROM sqlite_master WHERE name = '" + std::string(object.name) + "'")
               .empty()) {
        continue;
      }
      exec_sqlite(db, render_sql_object(object), kSidecarExecError);
    }
  }

  for (const SqlObject& object : sql_object_registry()) {
    if (made_over_other_tables(object)) continue;
    EXPECT_EQ(query_rows(path, "SELECT type FROM sqlite_master WHERE name = '" + std::string(object.name) + "'"),
              std::vector<std::string>{object.kind == SqlObjectKind::view ? "view" : "index"})
        << object.name;
  }

  const std::string stored = stored_schema_text(path);
  EXPECT_EQ(stored, testing::golden_text("tests/schema/golden/output_schema.txt", stored));
}

}  // namespace
}  // namespace quillmoth
