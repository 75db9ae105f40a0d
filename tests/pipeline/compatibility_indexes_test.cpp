/*
 * Checks the SQLite indexes the pipeline puts on the compatibility sidecar. Every listed index
 * must name a table and columns of the schema, with no name used twice. The symbol-normalisation
 * rule key keeps rows apart that differ only in origin and line. Creating the indexes a second
 * time changes nothing, and an index already made under the same name is kept. A UNIQUE index
 * built over duplicate rows fails with a message naming its columns. Each test builds its database
 * in a temporary directory and reads it back through query_rows.
 */
#include "pipeline/compatibility_indexes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "pipeline/structural_rows_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// The runtime lookup indexes come first, followed by the compatibility indexes, so the test sees
// the full list the pipeline can create.
std::vector<CompatibilityIndex> every_index() {
  std::vector<CompatibilityIndex> indexes = runtime_lookup_indexes();
  indexes.insert(indexes.end(), compatibility_indexes().begin(), compatibility_indexes().end());
  return indexes;
}

// Linear search by table name. It returns nullptr when no schema matches, so the caller can report
// the index instead of dereferencing.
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
  // 57 in total, so 51 come from compatibility_indexes() after the 6 runtime lookup indexes.
  EXPECT_EQ(indexes.size(), 57u);
  std::set<std::string_view> names;
  for (const CompatibilityIndex& index : indexes) {
    // set::insert returns false for a name already seen, which flags a duplicate index name.
    EXPECT_TRUE(names.insert(index.name).second) << "twice: " << index.name;
    const TableSchema* schema = find_schema(schemas, index.table);
    if (schema == nullptr) {
      ADD_FAILURE() << index.name << ": no table " << index.table;
      continue;
    }
    const std::vector<std::string> columns = table_column_names(*schema);
    for (std::string_view column : index.columns) {
      // Descending index columns are written as "column DESC". Removing the five-character suffix
      // " DESC" leaves the bare name to look up, for example "start_ns DESC" becomes "start_ns".
      if (column.ends_with(" DESC")) column.remove_suffix(5);
      EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end())
          << index.name << ": no column " << column << " in " << index.table;
    }
  }
}

// Inserts one symbol-normalisation rule row with the given identity.
void insert_symbol_rule(sqlite3* db, const std::string& rule_id, const std::string& origin, std::int64_t line) {
  // Binds the 14 parameters of the rendered insert in column order. The identity that the UNIQUE
  // key checks comes from texts (1 to 3), origin (11) and line (13); the other parameters are
  // filler.
  SidecarStatement row(db, render_insert(symbol_normalization_rule_table_schema()));
  const std::vector<std::string> texts = {"structural-symbols", "2", rule_id};
  for (int i = 0; i < 3; ++i) row.bind_borrowed_text(i + 1, texts[i]);
  row.bind_int64(4, -1000);
  for (int i = 5; i <= 10; ++i) row.bind_text(i, "x");
  row.bind_borrowed_text(11, origin);
  row.bind_text(12, "");
  row.bind_int64(13, line);
  row.bind_text(14, "");
  row.step_done("failed to insert symbol-normalization rule row");
}

// Under the indexes the pipeline creates, a manifest rule named like a
// built-in rule keeps both rows (origin and line tell them apart), and the
// same rule twice is refused.
TEST(CompatibilityIndexes, RuleIdentityKeepsAManifestRuleNamedLikeABuiltInRule) {
  const TempDir dir;
  const std::string path = dir.file("sidecar.db");
  // The tables must exist before create_compatibility_indexes adds the UNIQUE key that the third
  // insert trips.
  ensure_all_compatibility_tables(path);
  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  create_compatibility_indexes(db);
  insert_symbol_rule(db, "fallback.identity-preserve", "/rules/symbols.yaml", 12);
  // Same rule id as the row above but a different origin and line, so the key of five columns
  // keeps both rows.
  insert_symbol_rule(db, "fallback.identity-preserve", "analysis", 0);
  // An exact repeat of the previous row. The message is step_done's text followed by SQLite's list
  // of the key columns.
  EXPECT_EQ(testing::message_of([&] { insert_symbol_rule(db, "fallback.identity-preserve", "analysis", 0); }),
            "failed to insert symbol-normalization rule row: UNIQUE constraint failed: "
            "quillmoth_symbol_normalization_rule.policy_id, quillmoth_symbol_normalization_rule.policy_version, "
            "quillmoth_symbol_normalization_rule.rule_id, quillmoth_symbol_normalization_rule.rule_origin, "
            "quillmoth_symbol_normalization_rule.source_line");
  // A count of 2 shows that the refused insert left no row behind.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_symbol_normalization_rule"), std::vector<std::string>{"2"});
}

// Each row comes back as "name|tbl_name|sql". The sql IS NOT NULL filter drops SQLite's automatic
// constraint indexes, which store no SQL.
std::vector<std::string> stored_indexes(const std::string& path) {
  return query_rows(path, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                          "ORDER BY name");
}

// A second run, or an index of the same name made before, changes nothing.
TEST(CompatibilityIndexes, ExistingIndexesAreLeftAsTheyAre) {
  const TempDir dir;
  const std::string path = dir.file("indexes.db");
  // An index is created beforehand under the pipeline's name but on start_ns. The find below
  // proves its definition survives index creation.
  testing::write_structural_sidecar(
      path, "CREATE INDEX idx_quillmoth_runtime_call_id ON quillmoth_runtime_call(start_ns);");
  const OutputConnection db = open_compatibility_sidecar(path);
  create_runtime_lookup_indexes(db.handle());
  create_compatibility_indexes(db.handle());
  const std::vector<std::string> first = stored_indexes(path);
  // 57 stored indexes, the same number as the list, with the index made beforehand counted once
  // under its name.
  EXPECT_EQ(first.size(), 57u);
  EXPECT_NE(std::find(first.begin(), first.end(),
                      "idx_quillmoth_runtime_call_id|quillmoth_runtime_call|CREATE INDEX idx_quillmoth_runtime_call_id "
                      "ON quillmoth_runtime_call(start_ns)"),
            first.end());
  // A second call must leave the names, tables and SQL identical to the first pass.
  create_compatibility_indexes(db.handle());
  EXPECT_EQ(stored_indexes(path), first);
}

// The UNIQUE indexes fail on duplicate ids, naming the table and column.
TEST(CompatibilityIndexes, DuplicateIdsFailTheUniqueIndexes) {
  struct Case {
    const char* inserts;
    const char* failure;
  };
  // Each insert stores two rows that share a key before any index exists. The failure therefore
  // comes from building the UNIQUE index over existing data. The third key spans interval_id and
  // observed_order, so the two rows collide even though their middle values differ.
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
    // Index-building failures carry the sidecar's materialize prefix ahead of SQLite's constraint
    // text.
    EXPECT_EQ(testing::message_of([&] { create_compatibility_indexes(db.handle()); }),
              std::string("failed to materialize compatibility sidecar: UNIQUE constraint failed: ") + c.failure);
  }
}

}  // namespace
}  // namespace quillmoth
