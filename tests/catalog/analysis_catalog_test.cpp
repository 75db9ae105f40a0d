/*
 * Tests write_analysis_catalog_with_families over the pipeline tables made by
 * create_catalog_input_tables. The family list is either empty, a probe family, or one that fails.
 * The tests check base row counts and storage classes, recipe order and quoted texts, and the
 * metadata rows written. They also check the continuation view that links a source recipe's column
 * to a target recipe's parameter through a shared coordinate kind, and the operator audit built
 * from the NativeIr tasks. Finally, a failure at any point must leave no catalog object or
 * metadata row and must report the first error message.
 */
#include "catalog/analysis_catalog.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;

// The catalog's own tables and views.
constexpr const char* kCatalogObjects =
    "SELECT name FROM sqlite_schema WHERE name IN ('quillmoth_analysis_surface', 'quillmoth_projection_recipe', "
    "'quillmoth_projection_parameter', 'quillmoth_projection_coordinate', 'quillmoth_operator_audit', "
    "'quillmoth_v_projection_continuation', 'quillmoth_v_event_source_locator', "
    "'quillmoth_v_runtime_call_source_locator', 'quillmoth_v_device_work_source_locator', "
    "'quillmoth_v_exact_replay_partition_status', 'quillmoth_v_exact_replay_partition') ORDER BY name";

// A family that writes nothing: the catalog holds its base rows only.
const std::vector<AnalysisSurfaceFamily> kNoFamilies;

// For i = 0 the id is raw-source-000, the same id the tables use. Every table names path /p.db and
// a table T<i>, so snapshot_of(1, 1) lists T0 in /p.db, which the unresolved-locator case below
// points its event at.
RawSourceSnapshot snapshot_of(int databases, int tables) {
  RawSourceSnapshot snapshot;
  for (int i = 0; i < databases; ++i) snapshot.databases.push_back({.source_id = "raw-source-00" + std::to_string(i)});
  for (int i = 0; i < tables; ++i) {
    snapshot.tables.push_back({.source_id = "raw-source-000", .source_path = "/p.db",
                               .source_table = "T" + std::to_string(i), .embedded_table_name = "T" + std::to_string(i),
                               .source_rowid_column = "rowid"});
  }
  return snapshot;
}

class AnalysisCatalogTest : public ::testing::Test {
 protected:
  // Each call makes a new file (catalog1.db, catalog2.db, ...) so loop cases within one test never
  // share a database.
  std::string input_db() {
    const std::string path = dir_.file("catalog" + std::to_string(++count_) + ".db");
    testing::create_catalog_input_tables(path);
    return path;
  }

  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(AnalysisCatalogTest, BaseRowsAreStoredInOrderWithTheirStorageClasses) {
  const std::string path = input_db();
  write_analysis_catalog_with_families(path, snapshot_of(1, 12), NativeIr{}, kNoFamilies);

  struct Case {
    const char* table;
    int rows;
    const char* integer_columns;  // typeof() of every column, in order
  };
  const std::vector<Case> cases = {
      {"quillmoth_analysis_surface", 46, "text|text|text|text|text"},
      {"quillmoth_projection_recipe", 15, "text|integer|text|text|text|text|text|text|text|text"},
      {"quillmoth_projection_parameter", 22, "text|integer|text|text|integer|text|text|text|text"},
      {"quillmoth_projection_coordinate", 45, "text|integer|text|text|text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    std::string types;
    // Builds one SQL expression joining typeof() of each column with '|'. For columns a and b it
    // is "typeof(a) || '|' || typeof(b)". SELECT DISTINCT of it returns a single row only when all
    // rows share the same storage classes.
    for (const std::string& column : query_rows(path, "SELECT name FROM pragma_table_info('" + table + "')")) {
      types += (types.empty() ? "" : " || '|' || ") + std::string("typeof(") + column + ")";
    }
    EXPECT_EQ(query_rows(path, "SELECT DISTINCT " + types + " FROM " + table),
              std::vector<std::string>{c.integer_columns});
    EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{std::to_string(c.rows)});
  }
  // Insertion order is read through rowid, giving the first and the last recipe inserted.
  // display_order is checked separately because it does not follow insertion order.
  EXPECT_EQ(query_rows(path, "SELECT projection_name FROM quillmoth_projection_recipe WHERE rowid IN "
                             "((SELECT MIN(rowid) FROM quillmoth_projection_recipe), "
                             "(SELECT MAX(rowid) FROM quillmoth_projection_recipe)) ORDER BY rowid"),
            (std::vector<std::string>{"scope_catalog", "event_audit"}));
  // With no families the smallest base display_order is 65, while the largest belongs to
  // scope_host_context, which was not inserted last.
  EXPECT_EQ(query_rows(path, "SELECT projection_name || ':' || display_order FROM quillmoth_projection_recipe "
                             "ORDER BY display_order LIMIT 1"),
            std::vector<std::string>{"bubble_hotspots:65"});
  EXPECT_EQ(query_rows(path, "SELECT projection_name FROM quillmoth_projection_recipe "
                             "ORDER BY display_order DESC LIMIT 1"),
            std::vector<std::string>{"scope_host_context"});
  // Texts with single quotes read back exactly.
  EXPECT_EQ(query_rows(path, "SELECT purpose FROM quillmoth_analysis_surface "
                             "WHERE surface_name = 'anchor_symbol_lineage'"),
            std::vector<std::string>{
                "explain an anchor's observed provider symbol, structural symbol, rule, and source locator"});
  // The doubled quotes are SQL escaping inside the instr pattern. This checks that the stored
  // example contains support_state = 'supported_ordered' with its quotes intact.
  EXPECT_EQ(query_rows(path, "SELECT instr(example_sql, 'support_state = ''supported_ordered''') > 0 FROM "
                             "quillmoth_analysis_surface WHERE surface_name = 'anchor_host_activity'"),
            std::vector<std::string>{"1"});
  // All six values are stored as text, including the counts. The raw counts 1 and 12 come from
  // snapshot_of(1, 12), and the operator counts are 0 because the NativeIr is empty.
  EXPECT_EQ(query_rows(path, "SELECT key || '=' || value || ':' || typeof(value) FROM quillmoth_metadata "
                             "ORDER BY rowid"),
            (std::vector<std::string>{"operator_audit_status=observed_inventory:text",
                                      "operator_identity_count=0:text", "operator_occurrence_count=0:text",
                                      "analytical_projection_contract="
                                      "scope_population_resolution_domain_lens_coordinates_v2:text",
                                      "raw_source_database_count=1:text", "raw_table_count=12:text"}));
}

TEST_F(AnalysisCatalogTest, ScopeCatalogContinuesIntoScopeOccurrencesThroughBothNodeColumns) {
  const std::string path = input_db();
  write_analysis_catalog_with_families(path, snapshot_of(0, 0), NativeIr{}, kNoFamilies);
  // Both node_id and parent_node_id of scope_catalog carry the structural_node_id kind, so each
  // gives its own continuation row into the one required node_id parameter.
  EXPECT_EQ(query_rows(path, "SELECT source_column, target_parameter, coordinate_kind, target_parameter_nullable, "
                             "required_coordinate_count FROM quillmoth_v_projection_continuation WHERE "
                             "source_projection = 'scope_catalog' AND target_projection = 'scope_occurrences' "
                             "ORDER BY source_column"),
            (std::vector<std::string>{"node_id|node_id|structural_node_id|0|1",
                                      "parent_node_id|node_id|structural_node_id|0|1"}));
  // Ordered by key, raw_source_database_count comes before raw_table_count; both are 0 for
  // snapshot_of(0, 0).
  EXPECT_EQ(query_rows(path, "SELECT value FROM quillmoth_metadata WHERE key IN ('raw_source_database_count', "
                             "'raw_table_count') ORDER BY key"),
            (std::vector<std::string>{"0", "0"}));
}

// Recipes added by a family take part in continuations like base ones.
void write_probe_recipes(const SqliteConnection& db) {
  // probe_source offers one column, of kind probe_kind_x. probe_optional takes x and z, both
  // nullable (1), so it requires no coordinate. probe_missing requires both x and y (0), so a
  // source offering only x does not satisfy it.
  exec_augmented_sql(db,
                     "INSERT INTO quillmoth_projection_recipe VALUES"
                     "('probe_source', 1, 's', 'p', 'r', 'o', 'm', '(none)', 'p', 'SELECT 1;'),"
                     "('probe_optional', 2, 's', 'p', 'r', 'o', 'm', ':x', 'p', 'SELECT :x;'),"
                     "('probe_missing', 3, 's', 'p', 'r', 'o', 'm', ':x, :y', 'p', 'SELECT :x, :y;');"
                     "INSERT INTO quillmoth_projection_coordinate VALUES"
                     "('probe_source', 10, 'probe_col', 'probe_kind_x', 'p');"
                     "INSERT INTO quillmoth_projection_parameter VALUES"
                     "('probe_optional', 10, 'x', 'TEXT', 1, 'probe_kind_x', 'r', 'c', 'p'),"
                     "('probe_optional', 20, 'z', 'TEXT', 1, 'probe_kind_z', 'r', 'c', 'p'),"
                     "('probe_missing', 10, 'x', 'TEXT', 0, 'probe_kind_x', 'r', 'c', 'p'),"
                     "('probe_missing', 20, 'y', 'TEXT', 0, 'probe_kind_y', 'r', 'c', 'p');",
                     "failed to insert probe rows");
}

TEST_F(AnalysisCatalogTest, ContinuationsNeedEveryRequiredKindAndListNullableParameters) {
  const std::string path = input_db();
  const std::vector<AnalysisSurfaceFamily> families{write_probe_recipes};
  write_analysis_catalog_with_families(path, snapshot_of(0, 0), NativeIr{}, families);
  // The expected single row is probe_optional reached through x with nullable 1 and required count
  // 0. z does not appear because the source has no column of kind probe_kind_z. probe_missing is
  // absent because its y kind is unmet.
  EXPECT_EQ(query_rows(path, "SELECT target_projection, source_column, target_parameter, target_parameter_nullable, "
                             "required_coordinate_count FROM quillmoth_v_projection_continuation "
                             "WHERE source_projection = 'probe_source' ORDER BY 1, 3"),
            std::vector<std::string>{"probe_optional|probe_col|x|1|0"});
}

TEST_F(AnalysisCatalogTest, AFailureAnywhereLeavesNoCatalogObjectAndKeepsTheFirstMessage) {
  // Runs after write_probe_recipes has already inserted rows, so this case checks rollback after a
  // family has written.
  const auto failing_last = [](const SqliteConnection&) { throw std::runtime_error("last family failed"); };
  struct Case {
    const char* what;
    std::vector<AnalysisSurfaceFamily> families;
    const char* setup_sql;
    std::string message;
  };
  // Case two reuses the base surface name raw_table. Case three creates the audit table
  // beforehand. Case four adds an event whose locator /p.db:T0 key 1 points into an empty T0.
  const std::vector<Case> cases = {
      {"the last family", {write_probe_recipes, failing_last}, "", "last family failed"},
      {"a family's statement", {[](const SqliteConnection& db) {
         exec_augmented_sql(db, "INSERT INTO quillmoth_analysis_surface VALUES('raw_table','r','g','p','e')",
                            "failed to insert probe surface");
       }},
       "", "failed to insert probe surface: UNIQUE constraint failed: quillmoth_analysis_surface.surface_name"},
      {"the operator audit table exists", {}, "CREATE TABLE quillmoth_operator_audit(x);",
       "failed to create operator audit table: table quillmoth_operator_audit already exists"},
      {"an unresolved locator",
       {},
       "CREATE TABLE T0(x); INSERT INTO quillmoth_event_source(event_id, source_ordinal, db_idx, device_id, "
       "source_table, source_key, raw_json) VALUES('event-0', 0, 0, 0, 'T0', '1', '{\"source_path\":\"/p.db\"}');",
       "source-linked analysis rows do not resolve to an embedded raw row: /p.db:T0 (1 unresolved of 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = input_db();
    // The setup runs before objects_before is captured, so a table it creates (the operator audit
    // case) counts as already present and must still exist after the failed write.
    testing::exec_fixture_sql(path, c.setup_sql);
    const std::vector<std::string> objects_before = query_rows(path, kCatalogObjects);
    const auto write = [&] { write_analysis_catalog_with_families(path, snapshot_of(1, 1), NativeIr{}, c.families); };
    EXPECT_EQ(message_of(write), c.message);
    EXPECT_EQ(query_rows(path, kCatalogObjects), objects_before);
    // Metadata rows are written in the same transaction, so a failure leaves none.
    EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_metadata"), std::vector<std::string>{"0"});
  }
}

TEST_F(AnalysisCatalogTest, OperatorAuditRowsAndMetadataAreWrittenWithTheirTypes) {
  NativeIr profile;
  // The single quote in the operator name tests quoting in the audit insert.
  const SymbolId name = profile.symbols.intern(std::string_view("it's_op"));
  // Two tasks share the op type with durations 10 and 30, so the audit groups them into one row:
  // occurrence_count 2 and total 10 + 30 = 40.
  for (const std::int64_t duration : {10, 30}) {
    const TraceEventId event = profile.trace_events.append({.start_ns = 0, .end_ns = duration});
    profile.tasks.append({.trace_event_id = event, .op_type = name});
  }
  const std::string path = input_db();
  write_analysis_catalog_with_families(path, snapshot_of(0, 0), profile, kNoFamilies);
  // The tasks set no task type. The brackets and typeof text show it is stored as empty text, not
  // NULL.
  EXPECT_EQ(query_rows(path, "SELECT operator_name, '[' || task_type || ']', occurrence_count, total_duration_ns, "
                             "typeof(total_duration_ns), typeof(task_type) FROM quillmoth_operator_audit"),
            std::vector<std::string>{"it's_op|[]|2|40|integer|text"});
  // Values in insertion order: the status, an identity count of 1 (one distinct name), and an
  // occurrence count of 2.
  EXPECT_EQ(query_rows(path, "SELECT value FROM quillmoth_metadata WHERE key LIKE 'operator_%' ORDER BY rowid"),
            (std::vector<std::string>{"observed_inventory", "1", "2"}));
}

}  // namespace
}  // namespace quillmoth
