/*
 * Tests the registry of SQL indexes and views and its helpers. It covers creation order by
 * declared requirements, placeholder filling by render_sql_object, agreement between each
 * registered SQL text and its entry, and a group's drop order and prerequisite checks. view_of
 * builds ad-hoc views in one fixed group. The ordering tests hand sql_object_creation_order
 * pointers to those views as its member list.
 */
#include "schema/sql_objects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// Only the name, the requirements and the SQL matter to the tests that use this; the group and the
// kind are fixed.
SqlObject view_of(std::string_view name, std::vector<std::string_view> required, std::string_view sql = "") {
  return {SqlObjectGroup::node_cost_views, SqlObjectKind::view, name, std::move(required), sql};
}

// Keeps the input order, so the comparison checks order as well as membership.
std::vector<std::string> names_of(const std::vector<const SqlObject*>& objects) {
  std::vector<std::string> names;
  for (const SqlObject* object : objects) names.emplace_back(object->name);
  return names;
}

TEST(SqlObjectCreationOrder, PlacesEachObjectAfterWhatItRequiresAndKeepsTheGivenOrderOtherwise) {
  struct Case {
    const char* shows;
    std::vector<SqlObject> objects;
    std::vector<std::string> expected;
  };
  // In the last case, "late" requires "y", so it moves to just after "y" while "x" and "z" keep
  // their places: x, late, y, z becomes x, y, late, z.
  const std::vector<Case> cases = {
      {"independent objects keep their order", {view_of("c", {}), view_of("a", {}), view_of("b", {})}, {"c", "a", "b"}},
      {"a dependent declared first waits for its requirement",
       {view_of("cost", {"anchor_cost", "aux_cost"}), view_of("anchor_cost", {"t"}), view_of("aux_cost", {"t"})},
       {"anchor_cost", "aux_cost", "cost"}},
      {"a chain declared backwards is reversed",
       {view_of("c", {"b"}), view_of("b", {"a"}), view_of("a", {})},
       {"a", "b", "c"}},
      {"requirements outside the members and on itself are not waited for",
       {view_of("b", {"some_table", "b"}), view_of("a", {})},
       {"b", "a"}},
      {"only the objects that wait move",
       {view_of("x", {}), view_of("late", {"y"}), view_of("y", {}), view_of("z", {})},
       {"x", "y", "late", "z"}},
  };
  for (const Case& c : cases) {
    std::vector<const SqlObject*> members;
    // These point into c.objects, which outlives every use within the loop body.
    for (const SqlObject& object : c.objects) members.push_back(&object);
    EXPECT_EQ(names_of(sql_object_creation_order(members)), c.expected) << c.shows;
  }
}

TEST(SqlObjectCreationOrder, RejectsARequirementCycle) {
  // a needs c, c needs b and b needs a, so no order satisfies all three and the call throws
  // instead of returning a partial list.
  const std::vector<SqlObject> objects = {view_of("a", {"c"}), view_of("b", {"a"}), view_of("c", {"b"})};
  const std::vector<const SqlObject*> members = {&objects[0], &objects[1], &objects[2]};
  EXPECT_THROW(sql_object_creation_order(members), std::logic_error);
}

TEST(RenderSqlObject, FillsEveryPlaceholderAndRefusesAnyMismatch) {
  // Both uses of {{a}} are filled, and trailing newlines are stripped. A part's value is not
  // searched again, so b's literal value "{{b}}" stays in the output.
  const SqlObject view = view_of("v", {}, "CREATE VIEW v AS SELECT {{a}}, {{b}}, {{a}} FROM t\n\n");
  EXPECT_EQ(render_sql_object(view, {{"a", "x.one"}, {"b", "{{b}}"}}),
            "CREATE VIEW v AS SELECT x.one, {{b}}, x.one FROM t");
  // With no parts, a text without placeholders renders unchanged apart from its trailing newline.
  EXPECT_EQ(render_sql_object(view_of("w", {}, "CREATE VIEW w AS SELECT 1\n")), "CREATE VIEW w AS SELECT 1");

  struct Case {
    const char* shows;
    std::string_view sql;
    std::vector<std::pair<std::string_view, std::string_view>> parts;
  };
  // A mismatch in either direction throws logic_error, including a part that is given but never
  // used.
  const std::vector<Case> refused = {
      {"a placeholder without its part", "SELECT {{a}}, {{b}}", {{"a", "1"}}},
      {"a part without its placeholder", "SELECT {{a}}", {{"a", "1"}, {"c", "2"}}},
      {"placeholders rendered without parts", "SELECT {{a}}", {}},
      {"an unterminated placeholder", "SELECT {{a", {{"a", "1"}}},
  };
  for (const Case& c : refused) {
    const SqlObject object = view_of("v", {}, c.sql);
    // Each case's parts are passed as a braced list of its own size, so the call is spelled out by
    // count.
    if (c.parts.size() == 2) {
      EXPECT_THROW(render_sql_object(object, {c.parts[0], c.parts[1]}), std::logic_error) << c.shows;
    } else if (c.parts.size() == 1) {
      EXPECT_THROW(render_sql_object(object, {c.parts[0]}), std::logic_error) << c.shows;
    } else {
      EXPECT_THROW(render_sql_object(object), std::logic_error) << c.shows;
    }
  }
}

// Each registered text creates the object it is registered as, and names
// as requirements exactly the registered objects it reads, so creation and
// drop order follow the SQL.
TEST(SqlObjectRegistry, EachEntryMatchesItsSql) {
  // Names must be unique across the registry. The set is reused below to tell registered names
  // from all others.
  std::set<std::string_view> names;
  for (const SqlObject& object : sql_object_registry()) {
    EXPECT_TRUE(names.insert(object.name).second) << "registered twice: " << object.name;
  }
  // Skips any leading "--" comment lines, then captures the kind and the name of the created
  // object.
  const std::regex create(R"(^(?:--[^\n]*\n)*CREATE (UNIQUE INDEX|INDEX|VIEW) (?:IF NOT EXISTS )?([a-z0-9_]+)\s)");
  // Every quillmoth_ identifier in the text, other than the object's own name, counts as something
  // the object reads.
  const std::regex identifier(R"(\bquillmoth_[a-z0-9_]+\b)");
  for (const SqlObject& object : sql_object_registry()) {
    const std::string sql(object.sql);
    std::smatch head;
    ASSERT_TRUE(std::regex_search(sql, head, create)) << object.name;
    EXPECT_EQ(head[2].str(), object.name);
    EXPECT_EQ(head[1].str() == "VIEW", object.kind == SqlObjectKind::view) << object.name;

    std::set<std::string> read;
    for (auto word = std::sregex_iterator(sql.begin(), sql.end(), identifier); word != std::sregex_iterator(); ++word) {
      if (word->str() != object.name) read.insert(word->str());
    }
    // A part computed at creation may read what the text does not name.
    const bool computed_parts = sql.find("{{") != std::string::npos;
    // When the text has {{ placeholders, the filled parts may supply the required names, so the
    // check that each requirement appears in the text is skipped. The reverse check below still
    // runs.
    for (const std::string_view required : object.required) {
      if (computed_parts) break;
      EXPECT_TRUE(read.contains(std::string(required))) << object.name << " does not read " << required;
    }
    // An object that reads a registered object without listing it could be created or dropped in
    // the wrong order.
    for (const std::string& word : read) {
      // Identifiers that are not registered objects, such as tables, need not be listed.
      if (!names.contains(word)) continue;
      const bool listed = std::find(object.required.begin(), object.required.end(), word) != object.required.end();
      EXPECT_TRUE(listed) << object.name << " reads registered " << word << " without requiring it";
    }
  }
}

TEST(SqlObjectGroup, DropsDependentsFirstAndChecksItsPrerequisites) {
  // The group's four views must drop in exactly this order, dependents first.
  EXPECT_EQ(sql_object_drop_statements(SqlObjectGroup::node_cost_views),
            (std::vector<std::string>{
                "DROP VIEW IF EXISTS quillmoth_v_node_children", "DROP VIEW IF EXISTS quillmoth_v_node_cost",
                "DROP VIEW IF EXISTS quillmoth_v_node_aux_cost", "DROP VIEW IF EXISTS quillmoth_v_node_anchor_cost"}));
  // The group's index is the last thing dropped.
  EXPECT_EQ(sql_object_drop_statements(SqlObjectGroup::structure_bubble_views).back(),
            "DROP INDEX IF EXISTS idx_quillmoth_structure_bubble_id");
  // The names the group needs before it can be created, in this exact order.
  EXPECT_EQ(sql_object_group_prerequisites(SqlObjectGroup::annotated_timeline_views),
            (std::vector<std::string_view>{"quillmoth_protected_interval", "quillmoth_anchor", "quillmoth_graph_launch",
                                           "quillmoth_event", "quillmoth_graph_body_member"}));

  const TempDir dir;
  const OutputConnection connection = open_compatibility_sidecar(dir.file("out.db"));
  sqlite3* db = connection.handle();
  const auto present = [&] {
    return sql_object_group_prerequisites_present(db, SqlObjectGroup::annotated_timeline_views, "inspect: ");
  };
  // Only four of the five prerequisites now exist, so the check reports false.
  exec_sqlite(db,
                   "CREATE TABLE quillmoth_protected_interval (x); CREATE TABLE quillmoth_anchor (x);"
                   "CREATE TABLE quillmoth_graph_launch (x); CREATE TABLE quillmoth_event (x);", kSidecarExecError);
  EXPECT_FALSE(present());
  // A view satisfies a prerequisite just as a table does.
  exec_sqlite(db, "CREATE VIEW quillmoth_graph_body_member AS SELECT 1 AS x", kSidecarExecError);
  EXPECT_TRUE(present());
  // An unrelated extra table does not help, and dropping one required name makes the check false
  // again.
  exec_sqlite(db, "CREATE TABLE other (x); DROP TABLE quillmoth_event", kSidecarExecError);
  EXPECT_FALSE(present());
}

}  // namespace
}  // namespace quillmoth
