/*
 * Checks the analysis-surface catalog and the projection recipe tables against fixed expectations.
 * The first test pins the example query for six surfaces, each found by surface_name in
 * base_analysis_surfaces(). The second checks that the 46 surface names are distinct and that each
 * example names its relation and ends in a semicolon. The third cross-checks the recipe tables:
 * each recipe's example SQL and selector text must use exactly the parameter names declared for
 * it, nullable parameters must be tested with IS NULL, and coordinate rows must name a known
 * recipe without repeating a result column.
 */
#include "catalog/analysis_surfaces.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/projection_recipes.hpp"

namespace quillmoth {
namespace {

// Returns each distinct :name placeholder without its colon. For "WHERE a = :dev AND (:x IS NULL
// OR b = :dev)" it yields {dev, x}, because the set collapses the repeated :dev. A name must start
// with a letter or underscore, so ":1" is not matched.
std::set<std::string> sql_named_parameters(std::string_view sql) {
  std::set<std::string> names;
  const std::string text(sql);
  const std::regex parameter(":([A-Za-z_][A-Za-z0-9_]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), parameter); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(AnalysisSurfacesTest, ExampleQueriesAreMadeFromTheRelationUnlessASurfaceCarriesItsOwn) {
  struct Case {
    std::string_view surface;
    std::string example_sql;
  };
  const std::vector<Case> cases = {
      {"projection_parameter",
       "SELECT * FROM quillmoth_projection_parameter ORDER BY projection_name, parameter_order;"},
      {"event_reconciliation_member",
       "SELECT * FROM quillmoth_event_reconciliation_member ORDER BY db_idx, decision_id, member_order LIMIT 200;"},
      {"evidence_role_placement",
       "SELECT * FROM quillmoth_v_evidence_role_placement WHERE placement_id = 'anchor-0' OR owner_id = 'anchor-0' "
       "ORDER BY decision_id, placement_order;"},
      {"node_runtime_call",
       "SELECT * FROM quillmoth_v_node_runtime_call WHERE coverage_kind = 'self' ORDER BY db_idx, device_id, node_id, "
       "occurrence_idx, anchor_order, runtime_start_ns LIMIT 200;"},
      {"evidence_role_decision", "SELECT * FROM quillmoth_v_evidence_role_decision WHERE event_id = 'event-0';"},
      {"raw_table", "SELECT * FROM quillmoth_raw_table ORDER BY source_id, source_table;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.surface));
    // found catches a case whose surface name is no longer in the catalog; without it the inner
    // loop would run no EXPECT and the case would pass silently.
    bool found = false;
    // Every surface with a matching name is compared, so a duplicated name is checked once per
    // copy here; uniqueness itself is asserted by the next test.
    for (const BaseAnalysisSurface& surface : base_analysis_surfaces()) {
      if (surface.surface_name != c.surface) continue;
      found = true;
      EXPECT_EQ(surface_example_sql(surface), c.example_sql);
    }
    EXPECT_TRUE(found);
  }
}

TEST(AnalysisSurfacesTest, SurfaceNamesAreUniqueAndEveryExampleQueriesItsOwnRelation) {
  std::set<std::string_view> names;
  for (const BaseAnalysisSurface& surface : base_analysis_surfaces()) {
    SCOPED_TRACE(std::string(surface.surface_name));
    // insert().second is false for a name already seen, so each repeat fails once.
    EXPECT_TRUE(names.insert(surface.surface_name).second);
    const std::string sql = surface_example_sql(surface);
    EXPECT_NE(sql.find(std::string(surface.relation_name)), std::string::npos);
    EXPECT_TRUE(sql.ends_with(";"));
  }
  // The count of distinct names, so adding or removing a surface requires changing this number.
  EXPECT_EQ(names.size(), 46U);
}

TEST(AnalysisSurfacesTest, EveryRecipeQueryTakesExactlyItsParameterRows) {
  std::set<std::string_view> recipes;
  for (const ProjectionRecipeRow& recipe : base_projection_recipes()) recipes.insert(recipe.projection_name);
  // ASSERT stops the test if the recipe count changes, because the checks below look up parameters
  // and coordinates by these names.
  ASSERT_EQ(recipes.size(), 15U);
  for (const ProjectionRecipeRow& recipe : base_projection_recipes()) {
    SCOPED_TRACE(std::string(recipe.projection_name));
    std::set<std::string> declared;
    for (const ProjectionParameterRow& parameter : base_projection_parameters()) {
      if (parameter.projection_name == recipe.projection_name) declared.insert(std::string(parameter.parameter_name));
    }
    EXPECT_EQ(sql_named_parameters(recipe.example_sql), declared);
    EXPECT_EQ(sql_named_parameters(recipe.selector_parameters), declared);
    // A recipe without parameters must spell its selector exactly "(none)", and a recipe with
    // parameters must not.
    EXPECT_EQ(declared.empty(), recipe.selector_parameters == "(none)");
  }
  for (const ProjectionParameterRow& parameter : base_projection_parameters()) {
    EXPECT_TRUE(recipes.contains(parameter.projection_name)) << parameter.projection_name;
    EXPECT_TRUE(parameter.is_nullable == 0 || parameter.is_nullable == 1);
    // A nullable parameter is tested for NULL, so that NULL selects all.
    if (parameter.is_nullable == 1) {
      for (const ProjectionRecipeRow& recipe : base_projection_recipes()) {
        if (recipe.projection_name != parameter.projection_name) continue;
        // The match is on the literal text ":name IS NULL", so spacing in the recipe SQL must
        // match exactly.
        EXPECT_NE(recipe.example_sql.find(":" + std::string(parameter.parameter_name) + " IS NULL"),
                  std::string_view::npos);
      }
    }
  }
  std::set<std::pair<std::string_view, std::string_view>> coordinates;
  for (const ProjectionCoordinateRow& coordinate : base_projection_coordinates()) {
    EXPECT_TRUE(recipes.contains(coordinate.projection_name)) << coordinate.projection_name;
    // Each (projection, result column) pair may appear in only one coordinate row.
    EXPECT_TRUE(coordinates.insert({coordinate.projection_name, coordinate.result_column}).second);
  }
}

}  // namespace
}  // namespace quillmoth
