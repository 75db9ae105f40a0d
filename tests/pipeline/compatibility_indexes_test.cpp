#include "pipeline/compatibility_indexes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pipeline/structural_rows_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/table_schemas.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

std::vector<CompatibilityIndex> every_index() {
  std::vector<CompatibilityIndex> indexes = runtime_lookup_indexes();
  indexes.insert(indexes.end(), compatibility_indexes().begin(), compatibility_indexes().end());
  return indexes;
}

const TableSchema* find_schema(const std::vector<TableSchema>& schemas, std::string_view table) {
  const auto found = std::find_if(schemas.begin(), schemas.end(), [&](const TableSchema& s) { return s.name == table; });
  return found == schemas.end() ? nullptr : &*found;
}

// The index list names tables and columns of the main schema only, each
// index once.
TEST(CompatibilityIndexes, NameTablesAndColumnsOfTheSchema) {
  const std::vector<TableSchema> schemas = all_compat_table_schemas();
  const std::vector<CompatibilityIndex> indexes = every_index();
  EXPECT_EQ(runtime_lookup_indexes().size(), 6u);
  EXPECT_EQ(indexes.size(), 57u);
  std::set<std::string_view> names;
  for (const CompatibilityIndex& index : indexes) {
    EXPECT_TRUE(names.insert(index.name).second) << "twice: " << index.name;
    const TableSchema* schema = find_schema(schemas, index.table);
    if (schema == nullptr) {
      ADD_FAILURE() << index.name << ": no table " << index.table;
      continue;
    }
    const std::vector<std::string> columns = table_column_names(*schema);
    for (std::string_view column : index.columns) {
      if (column.ends_with(" DESC")) column.remove_suffix(5);
      EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end())
          << index.name << ": no column " << column << " in " << index.table;
    }
  }
}

// The symbol normalisation writer makes the rule identity index with the
// same text, so whichever runs first, the index is the same.
TEST(CompatibilityIndexes, RuleIdentityIndexIsTheSymbolWritersIndex) {
  const std::vector<CompatibilityIndex>& indexes = compatibility_indexes();
  const auto rule = std::find_if(indexes.begin(), indexes.end(), [](const CompatibilityIndex& index) {
    return index.name == "idx_quillmoth_symbol_rule_identity";
  });
  ASSERT_NE(rule, indexes.end());
  EXPECT_EQ(render_create_index(*rule), kSymbolRuleIdentityIndexSql);
}

std::vector<std::string> stored_indexes(const std::string& path) {
  return query_rows(path, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                          "ORDER BY name");
}

// A second run, or an index of the same name made before, changes nothing.
TEST(CompatibilityIndexes, ExistingIndexesAreLeftAsTheyAre) {
  const TempDir dir;
  const std::string path = dir.file("indexes.db");
  testing::write_structural_sidecar(
      path, "CREATE INDEX idx_quillmoth_runtime_call_id ON quillmoth_runtime_call(start_ns);");
  const OutputConnection db = open_compatibility_sidecar(path);
  create_runtime_lookup_indexes(db.handle());
  create_compatibility_indexes(db.handle());
  const std::vector<std::string> first = stored_indexes(path);
  EXPECT_EQ(first.size(), 57u);
  EXPECT_NE(std::find(first.begin(), first.end(),
                      "idx_quillmoth_runtime_call_id|quillmoth_runtime_call|CREATE INDEX idx_quillmoth_runtime_call_id "
                      "ON quillmoth_runtime_call(start_ns)"),
            first.end());
  create_compatibility_indexes(db.handle());
  EXPECT_EQ(stored_indexes(path), first);
}

// The UNIQUE indexes fail on duplicate ids, naming the table and column.
TEST(CompatibilityIndexes, DuplicateIdsFailTheUniqueIndexes) {
  struct Case {
    const char* inserts;
    const char* failure;
  };
  const Case cases[] = {
      {"INSERT INTO quillmoth_device_work (device_work_id, db_idx, provider, device_id, work_kind, source_table, "
       "source_key, start_ns, end_ns, dur_us) VALUES ('w', 0, 'cuda', 0, 'k', 't', '1', 0, 1, 0.0), "
       "('w', 0, 'cuda', 0, 'k', 't', '2', 0, 1, 0.0)",
       "quillmoth_device_work.device_work_id"},
      {"INSERT INTO quillmoth_runtime_device_relation (relation_id, db_idx, relation_kind, match_policy, "
       "evidence_level, support_state, cardinality, runtime_candidate_count, device_candidate_count) VALUES "
       "('r', 0, 'k', 'm', 'e', 's', 'c', 0, 0), ('r', 0, 'k', 'm', 'e', 's', 'c', 0, 0)",
       "quillmoth_runtime_device_relation.relation_id"},
      {"INSERT INTO quillmoth_anchor_host_activity VALUES ('iv', 'c1', 0), ('iv', 'c2', 0)",
       "quillmoth_anchor_host_activity.interval_id, quillmoth_anchor_host_activity.observed_order"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("indexes.db");
    testing::write_structural_sidecar(path, c.inserts);
    const OutputConnection db = open_compatibility_sidecar(path);
    EXPECT_EQ(testing::message_of([&] { create_compatibility_indexes(db.handle()); }),
              std::string("failed to materialize compatibility sidecar: UNIQUE constraint failed: ") + c.failure);
  }
}

}  // namespace
}  // namespace quillmoth
