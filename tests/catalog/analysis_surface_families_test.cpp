/*
 * Tests the full catalog from write_analysis_catalog, which adds family rows on top of the base
 * ones (71 surfaces here against 46 with no families). The catalog is built over empty pipeline
 * tables in SetUp, before each test. The tests check row totals and integer ordering columns, and
 * that parameters and coordinates name existing recipes. They check that each recipe's example SQL
 * and selector list name exactly its declared parameters, and they cover continuations across
 * families and quoted fragments surviving storage. The last test covers what each family does when
 * run a second time on the same database.
 */
#include "catalog/analysis_surface_families.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/analysis_catalog.hpp"
#include "catalog/catalog_test_support.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;

// Collects the distinct names that follow a colon. For "a = :x OR :x IS NULL AND b = :y" it gives
// {x, y}. A name must start with a letter or underscore, so ":1" is not taken.
std::set<std::string> named_parameters(const std::string& text) {
  std::set<std::string> names;
  const std::regex parameter(":([A-Za-z_][A-Za-z0-9_]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), parameter); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The full catalog, base rows and every family, over the empty pipeline
// tables: the families write the same rows whatever the profile holds.
class AnalysisSurfaceFamiliesTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test reads a freshly written catalog file.
  void SetUp() override {
    path_ = dir_.file("catalog.db");
    testing::create_catalog_input_tables(path_);
    write_analysis_catalog(path_, RawSourceSnapshot{}, NativeIr{});
  }

  std::vector<std::string> rows(const std::string& sql) const { return query_rows(path_, sql); }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(AnalysisSurfaceFamiliesTest, CatalogHoldsEveryFamilysRowsWithIntegerOrders) {
  // Compared with the base-only counts 46, 15, 22 and 45, the families add 25 surfaces, 28
  // recipes, 27 parameters and 112 coordinates.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM quillmoth_analysis_surface), "
                 "(SELECT COUNT(*) FROM quillmoth_projection_recipe), "
                 "(SELECT COUNT(*) FROM quillmoth_projection_parameter), "
                 "(SELECT COUNT(*) FROM quillmoth_projection_coordinate)"),
            std::vector<std::string>{"71|43|49|157"});
  EXPECT_EQ(rows("SELECT DISTINCT typeof(display_order) FROM quillmoth_projection_recipe"),
            std::vector<std::string>{"integer"});
  EXPECT_EQ(rows("SELECT DISTINCT typeof(parameter_order) || typeof(is_nullable) FROM quillmoth_projection_parameter"),
            std::vector<std::string>{"integerinteger"});
  EXPECT_EQ(rows("SELECT DISTINCT typeof(coordinate_order) FROM quillmoth_projection_coordinate"),
            std::vector<std::string>{"integer"});
  EXPECT_EQ(rows("SELECT value FROM quillmoth_metadata WHERE key = 'structural_coordinate_model'"),
            std::vector<std::string>{"hierarchical_position_occurrence_v1"});
  // Ties are allowed across families; within the HPO family the order reads 6, 7, ...
  EXPECT_EQ(rows("SELECT projection_name FROM quillmoth_projection_recipe WHERE display_order IN (6, 7, 45) "
                 "ORDER BY display_order, projection_name"),
            (std::vector<std::string>{"hpo_positions", "hpo_refinements", "exact_replay_partition",
                                      "replay_body_domains"}));
}

TEST_F(AnalysisSurfaceFamiliesTest, EveryParameterAndCoordinateNamesARecipeAndEveryQueryTakesItsParameters) {
  EXPECT_EQ(rows("SELECT projection_name FROM quillmoth_projection_parameter WHERE projection_name NOT IN "
                 "(SELECT projection_name FROM quillmoth_projection_recipe) UNION ALL "
                 "SELECT projection_name FROM quillmoth_projection_coordinate WHERE projection_name NOT IN "
                 "(SELECT projection_name FROM quillmoth_projection_recipe)"),
            std::vector<std::string>{});

  std::map<std::string, std::set<std::string>> declared;
  std::map<std::string, std::set<std::string>> nullable;
  // Each row is split at its first and last space. For example, "hpo_members occurrence_id 0"
  // gives recipe hpo_members and parameter occurrence_id, not nullable. This works only while
  // names contain no spaces.
  for (const std::string& row : rows("SELECT projection_name || ' ' || parameter_name || ' ' || is_nullable "
                                     "FROM quillmoth_projection_parameter")) {
    const auto first = row.find(' ');
    const auto second = row.rfind(' ');
    const std::string recipe = row.substr(0, first);
    const std::string name = row.substr(first + 1, second - first - 1);
    declared[recipe].insert(name);
    if (row.ends_with(" 1")) nullable[recipe].insert(name);
  }
  const std::vector<std::string> recipes = rows("SELECT projection_name FROM quillmoth_projection_recipe");
  // Stops the test if the recipe count changes, since the loop below would then check a different
  // set.
  ASSERT_EQ(recipes.size(), 43U);
  for (const std::string& recipe : recipes) {
    SCOPED_TRACE(recipe);
    const std::string where = " FROM quillmoth_projection_recipe WHERE projection_name = '" + recipe + "'";
    const std::string example = rows("SELECT example_sql" + where).at(0);
    const std::string selector = rows("SELECT selector_parameters" + where).at(0);
    // The example SQL and the selector list must each name exactly the declared set. A recipe with
    // no parameters must use the selector "(none)", and the reverse holds too.
    EXPECT_EQ(named_parameters(example), declared[recipe]);
    EXPECT_EQ(named_parameters(selector), declared[recipe]);
    EXPECT_EQ(selector == "(none)", declared[recipe].empty());
    // NULL selects the whole population, so a nullable parameter is tested for it.
    for (const std::string& name : nullable[recipe]) {
      // The match is literal text, so a form such as ":x is null" or extra spacing fails it.
      EXPECT_NE(example.find(":" + name + " IS NULL"), std::string::npos) << name;
    }
  }
}

TEST_F(AnalysisSurfaceFamiliesTest, ContinuationsLinkTheFamiliesThroughTheirCoordinateKinds) {
  struct Case {
    const char* source;
    const char* target;
    std::vector<std::string> transfers;  // source_column|target_parameter|coordinate_kind|nullable|required
  };
  // Each transfers row is one expected link; an empty list asserts the view yields no row for that
  // pair.
  const std::vector<Case> cases = {
      {"replay_cost_units", "replay_cost_launches", {"cost_unit_id|cost_unit_id|replay_cost_unit_id|0|1"}},
      {"replay_body_domains", "replay_body_patterns", {"domain_id|domain_id|replay_body_domain_id|0|1"}},
      {"replay_body_domains", "replay_hpo_positions", {"domain_id|domain_id|replay_body_domain_id|0|1"}},
      {"hpo_occurrences", "hpo_members", {"occurrence_id|occurrence_id|position_occurrence_id|0|1"}},
      {"replay_cost_members", "event_audit", {"event_id|event_id|normalized_event_id|0|1"}},
      // The replay-body member's event is of kind event_id, not normalized_event_id.
      {"replay_body_pattern_members", "event_audit", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    EXPECT_EQ(rows(std::string("SELECT source_column, target_parameter, coordinate_kind, target_parameter_nullable, "
                               "required_coordinate_count FROM quillmoth_v_projection_continuation WHERE "
                               "source_projection = '") +
                   c.source + "' AND target_projection = '" + c.target + "' ORDER BY source_column"),
              c.transfers);
  }
}

TEST_F(AnalysisSurfaceFamiliesTest, QuotedTextsAndNamedParametersAreStoredIntact) {
  struct Case {
    const char* table;
    const char* key_column;
    const char* key;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"quillmoth_projection_recipe", "projection_name", "edge_role_bubble_summary",
       "b.host_observation_status='missing_endpoint'"},
      {"quillmoth_projection_recipe", "projection_name", "replay_structural_placements", "node.category = 'graph_unit'"},
      {"quillmoth_projection_recipe", "projection_name", "replay_body_domains", "support_status = 'supported'"},
      {"quillmoth_analysis_surface", "surface_name", "replay_position_realization_member", "launch_id = :launch_id"},
      {"quillmoth_analysis_surface", "surface_name", "replay_body_pattern_source", "occurrence_id = :occurrence_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The fragment's single quotes are doubled so it can sit inside the SQL string literal passed
    // to instr.
    EXPECT_EQ(rows(std::string("SELECT instr(example_sql, '") + std::regex_replace(c.fragment, std::regex("'"), "''") +
                   "') > 0 FROM " + c.table + " WHERE " + c.key_column + " = '" + c.key + "'"),
              std::vector<std::string>{"1"});
  }
}

TEST_F(AnalysisSurfaceFamiliesTest, AFamilyWrittenTwiceFailsOnItsFirstSurfaceWithItsContext) {
  struct Case {
    void (*family)(const SqliteConnection&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {write_hpo_analysis_surfaces, "failed to insert HPO analysis surface: UNIQUE constraint failed: "
                                    "quillmoth_analysis_surface.surface_name"},
      {write_replay_analysis_surfaces, "failed to insert replay analysis surface: UNIQUE constraint failed: "
                                       "quillmoth_analysis_surface.surface_name"},
      {write_replay_body_analysis_surfaces, "failed to insert replay-body analysis surface: UNIQUE constraint failed: "
                                            "quillmoth_analysis_surface.surface_name"},
  };
  // One connection on the already complete catalog, so each family's first surface insert collides
  // with the row it wrote in SetUp.
  const SqliteConnection db = open_augmented_db(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The message is the family's own context prefix followed by the SQLite error text.
    EXPECT_EQ(message_of([&] { c.family(db); }), c.message);
  }
  // The metadata table has no key: the second HPO call added its row before failing.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quillmoth_metadata WHERE key = 'structural_coordinate_model'"),
            std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace quillmoth
