/*
 * Tests the writer of the five Position tables and the six views over them. Models are built from
 * fixture graphs by build_position_model, or from hand-made Positions when a role must be filled
 * unevenly. Each test writes the model into a fresh sidecar and reads the tables back with SQL. It
 * covers role summaries, NULLs for absent references, filling pre-existing tables by column name,
 * rollback of all five tables when one insert fails, reruns that keep indexes and views, and views
 * that join the semantic tree.
 */
#include "pipeline/position_tables.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "loop_tree/anchor_tree.hpp"
#include "pipeline/semantic_tree_tables.hpp"
#include "position_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_def;
using testing::kNoParent;
using testing::query_rows;
using testing::TempDir;
using testing::TreeInput;

// Single-device model on database 0, under the tree id that the expected role ids below embed.
PositionModel table_model_of(const TreeInput& in) {
  return build_position_model(in.graph, in.tokens, 0, "native-report-tree", "anchor_tree", false);
}

// Runs raw SQL on the sidecar outside the writer, to pre-create tables, add triggers or insert
// node-anchor rows.
void exec_on_positions(const std::string& path, const std::string& sql) {
  const OutputConnection connection = open_compatibility_sidecar(path);
  exec_sqlite(connection.handle(), sql, kSidecarExecError);
}

// Every row of the five tables, table by table, in stored order.
std::vector<std::string> position_table_rows(const std::string& path) {
  // Each table's name goes in before its rows, so a row that moved between tables would change the
  // result even when the rows themselves match.
  std::vector<std::string> rows;
  for (const char* table : {"quillmoth_position_refinement", "quillmoth_position_occurrence",
                            "quillmoth_position_member", "quillmoth_execution_tree_edge",
                            "quillmoth_execution_tree_edge_role"}) {
    rows.push_back(table);
    for (const std::string& row : query_rows(path, std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      rows.push_back(row);
    }
  }
  return rows;
}

// A root repeat of two iterations over N002, whose first occurrence holds
// two children in its slot and the second one, as hand-built Positions say
// (a graph's own Positions always fill a role evenly).
PositionModel uneven_role() {
  // The graph has three atoms under two iteration bodies: p1 holds c1 and c2, and p2 holds c3.
  TreeInput in;
  StructuralOccurrenceGraph& g = in.graph;
  const StructuralNodeDefId repeat = add_def(g, StructuralNodeKind::repeat, 2);
  const StructuralNodeDefId body = add_def(g, StructuralNodeKind::repeat, 2);
  const StructuralNodeDefId atom = add_def(g, StructuralNodeKind::atom);
  const StructuralNodeOccurrenceId root = g.add_covered_occurrence(repeat, kNoParent, 0, 0, 3, 0);
  const StructuralNodeOccurrenceId p1 = g.add_covered_occurrence(body, root, 1, 0, 2, 1);
  const StructuralNodeOccurrenceId c1 = g.add_covered_occurrence(atom, p1, 1, 0, 1, 1);
  const StructuralNodeOccurrenceId c2 = g.add_covered_occurrence(atom, p1, 2, 1, 2, 2);
  const StructuralNodeOccurrenceId p2 = g.add_covered_occurrence(body, root, 2, 2, 3, 2);
  const StructuralNodeOccurrenceId c3 = g.add_covered_occurrence(atom, p2, 1, 2, 3, 1);
  // Three tokens on device 0, one per atom, which is why these roles carry dev0.
  in.tokens = testing::device_tokens("AAA", 0);
  StructuralPositions positions;
  positions.refinements = {{0, 1, 1}, {1, 1, 2}};
  // Every member is a child-occurrence edge with the given parent, order, child and def, and the
  // same value in the second field.
  const auto child = [](StructuralNodeOccurrenceId parent, std::uint32_t order, StructuralNodeOccurrenceId kid,
                        std::uint32_t def) {
    return StructuralPositionMember{parent.value, 1, order, EdgeTargetKind::child_occurrence, def, kid.value, 0};
  };
  // Root gets two children (p1, p2), p1 gets two, p2 gets one. The N002 role thus has 3 edges over
  // 2 parents, so min 1 and max 2 make it nonuniform.
  positions.members = {child(root, 1, p1, 1), child(root, 2, p2, 1), child(p1, 1, c1, 2), child(p1, 2, c2, 2),
                       child(p2, 1, c3, 2)};
  // The detail builder takes these Positions as given instead of deriving them from the graph,
  // which is how the uneven fill gets in.
  return position_model_detail::build_position_model(in.graph, positions, in.tokens, 0, "native-report-tree",
                                                     "anchor_tree", false);
}

TEST(PositionTables, RolesSummariseTheirEdgesPerParent) {
  struct Case {
    const char* shows;
    PositionModel model;
    std::vector<std::string> roles;
  };
  // Role ids are made of database, device, tree id and the rooted role path, ending in the role's
  // first edge order.
  const std::string dev0 = "edge-role:d0:dev0:native-report-tree:";
  const std::string dev3 = "edge-role:d0:dev3:native-report-tree:";
  // In the first case, each of three N002 parents has one child, giving 3 parents, 3 edges, min 1
  // and max 1. The root role has 1 parent with 3 edges.
  Case cases[] = {
      {"a slot filled once in each of three parents is uniform", table_model_of(testing::worked_example(3)),
       {dev3 + "node-N001/s1/node-N002:e1|3|3|1|1|uniform|1", dev3 + "node-N001:e1|1|3|3|3|uniform|1"}},
      {"a slot filled twice in one parent and once in another is nonuniform", uneven_role(),
       {dev0 + "node-N001/s1/node-N002:e1|2|3|1|2|nonuniform|1", dev0 + "node-N001:e1|1|2|2|2|uniform|1"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A new directory per case, so rows of one case cannot show up in the next.
    const TempDir dir;
    const std::string path = dir.file("out.db");
    write_position_sidecar_tables(path, c.model);
    EXPECT_EQ(query_rows(path, "SELECT edge_role_id, parent_occurrence_count, concrete_edge_count, "
                               "edges_per_parent_min, edges_per_parent_max, population_support, first_edge_order "
                               "FROM quillmoth_execution_tree_edge_role ORDER BY edge_role_id"),
              c.roles);
  }
}

// The role rows are what grouping the stored edges first by parent
// occurrence and then by role gives, row for row and in that grouping's
// order, for one tree, an uneven role and two devices' trees appended.
TEST(PositionTables, RolesAreTheGroupedEdgesOfTheirTable) {
  // The inner query counts each parent occurrence's edges in a role and its smallest edge order.
  // The outer query folds the parents into one row per role: parent count, edge sum, min and max
  // per parent, uniform when they are equal, and first order.
  constexpr const char* kGroupedEdges = R"sql(WITH per_parent AS (
  SELECT edge_role_id, parent_position_id, parent_tree_path, child_position_id, parent_occurrence_id,
         db_idx, device_id, tree_id, view_name, count(*) AS edge_count, min(edge_order) AS first_edge_order
  FROM quillmoth_execution_tree_edge
  GROUP BY edge_role_id, parent_position_id, parent_tree_path, child_position_id, parent_occurrence_id,
           db_idx, device_id, tree_id, view_name)
SELECT edge_role_id, parent_position_id, parent_tree_path, child_position_id, count(*), sum(edge_count),
       min(edge_count), max(edge_count),
       CASE WHEN min(edge_count) = max(edge_count) THEN 'uniform' ELSE 'nonuniform' END,
       min(first_edge_order), db_idx, device_id, tree_id, view_name
FROM per_parent
GROUP BY edge_role_id, parent_position_id, parent_tree_path, child_position_id, db_idx, device_id, tree_id,
         view_name)sql";
  // device_qualified is true here, so the ids carry device parts and two devices' rows stay apart.
  PositionModel two_devices = build_position_model(testing::worked_example(3).graph,
                                                   testing::worked_example(3).tokens, 0, "native-report-tree",
                                                   "anchor_tree", true);
  TreeInput second = testing::repeat_over_two_slots();
  // Moving the second graph to device 5 keeps its role ids apart from the first model's.
  for (StructuralProjectionToken& token : second.tokens) token.device_id = 5;
  two_devices.append(build_position_model(second.graph, second.tokens, 0, "native-report-tree", "anchor_tree", true));
  PositionModel models[] = {table_model_of(testing::worked_example(3)), uneven_role(), std::move(two_devices)};
  for (const PositionModel& model : models) {
    const TempDir dir;
    const std::string path = dir.file("out.db");
    write_position_sidecar_tables(path, model);
    const std::vector<std::string> stored =
        query_rows(path, "SELECT * FROM quillmoth_execution_tree_edge_role ORDER BY rowid");
    // Guards against an empty table, which would match an empty grouped query and pass without
    // checking anything.
    EXPECT_FALSE(stored.empty());
    // Equality also needs the stored rowid order to match the order of the grouping.
    EXPECT_EQ(stored, query_rows(path, kGroupedEdges));
  }
}

// Empty texts and the -1 ordinal of the model are NULL in the tables.
TEST(PositionTables, AbsentReferencesAreStoredAsNull) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  TreeInput in = testing::worked_example();
  // Clearing the second token's anchor makes its terminal member's anchor empty, which must store
  // as NULL (the last row below).
  in.tokens[1].anchor_id = AnchorId{};
  write_position_sidecar_tables(path, table_model_of(in));
  // The root occurrence has no parent, so its parent id is NULL, while its child names it.
  EXPECT_EQ(query_rows(path, "SELECT occurrence_id, quote(parent_occurrence_id) FROM quillmoth_position_occurrence "
                             "ORDER BY rowid LIMIT 2"),
            (std::vector<std::string>{"node-N001-occurrence-1|NULL",
                                      "node-N002-occurrence-1|'node-N001-occurrence-1'"}));
  // Child members leave the token columns NULL, and terminal members leave the child columns NULL.
  EXPECT_EQ(query_rows(path, "SELECT member_kind, quote(child_position_id), quote(child_occurrence_id), "
                             "quote(terminal_token_ordinal), quote(terminal_anchor_id) FROM quillmoth_position_member "
                             "ORDER BY rowid"),
            (std::vector<std::string>{
                "child_occurrence|'node-N002'|'node-N002-occurrence-1'|NULL|NULL",
                "child_occurrence|'node-N002'|'node-N002-occurrence-2'|NULL|NULL",
                "child_occurrence|'node-N003'|'node-N003-occurrence-1'|NULL|NULL",
                "terminal_token|NULL|NULL|0|'anchor-0'",
                "child_occurrence|'node-N003'|'node-N003-occurrence-2'|NULL|NULL",
                "terminal_token|NULL|NULL|1|NULL",
            }));
}

// A table stored earlier with its columns in another order still gets each
// value in the column of its name.
TEST(PositionTables, StoredTableWithShuffledColumnsGetsValuesByName) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // The pre-made table lists its columns in another order, so binding values by position would put
  // them in the wrong columns.
  exec_on_positions(path, "CREATE TABLE quillmoth_position_occurrence (occurrence_path TEXT NOT NULL, "
                "rooted_position_path TEXT NOT NULL, token_end_exclusive INTEGER NOT NULL, "
                "token_start_ordinal INTEGER NOT NULL, repeat_iteration INTEGER NOT NULL, "
                "occurrence_idx INTEGER NOT NULL, view_name TEXT NOT NULL, tree_id TEXT NOT NULL, "
                "device_id INTEGER NOT NULL, db_idx INTEGER NOT NULL, parent_occurrence_id TEXT, "
                "position_id TEXT NOT NULL, occurrence_id TEXT NOT NULL)");
  write_position_sidecar_tables(path, table_model_of(testing::worked_example()));
  EXPECT_EQ(query_rows(path, "SELECT occurrence_id, position_id, device_id, occurrence_idx, repeat_iteration, "
                             "token_start_ordinal, token_end_exclusive, rooted_position_path, occurrence_path "
                             "FROM quillmoth_position_occurrence WHERE occurrence_id = 'node-N002-occurrence-2'"),
            std::vector<std::string>{"node-N002-occurrence-2|node-N002|3|2|2|1|2|node-N001/s1/node-N002|"
                                     "node-N001-occurrence-1/s1/r2/node-N002-occurrence-2"});
}

// A member row that fails rolls back the whole family: the five tables keep
// the rows of the run before.
TEST(PositionTables, FailingMemberRowLeavesTheTablesAsTheyWere) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  write_position_sidecar_tables(path, table_model_of(testing::worked_example()));
  const std::vector<std::string> before = position_table_rows(path);
  // The trigger aborts every member insert. The second write therefore fails after its refinement
  // and occurrence rows may already be in, and those must be rolled back too.
  exec_on_positions(path, "CREATE TRIGGER refuse_members BEFORE INSERT ON quillmoth_position_member "
                "BEGIN SELECT RAISE(ABORT, 'member refused'); END");
  try {
    // A different model is used, so partial rows from it would show in the comparison below.
    write_position_sidecar_tables(path, table_model_of(testing::repeat_over_two_slots()));
    FAIL() << "wrote";
  } catch (const std::runtime_error& error) {
    // The writer's message is followed by SQLite's RAISE text.
    EXPECT_STREQ(error.what(), "failed to insert Position member: member refused");
  }
  EXPECT_EQ(position_table_rows(path), before);
}

// Each run replaces the rows whole, keeps the 16 indexes and rebuilds the
// six views; an empty model empties the tables, and the views can be queried
// on a file that holds nothing else.
TEST(PositionTables, RerunsReplaceTheRowsAndKeepIndexesAndViews) {
  // The worked example gives 2 refinements, 5 occurrences, 6 members (four child and two
  // terminal), 4 edges and 2 roles.
  const TempDir dir;
  const std::string path = dir.file("out.db");
  const PositionModel model = table_model_of(testing::worked_example());
  const std::string counts =
      "SELECT (SELECT count(*) FROM quillmoth_position_refinement), (SELECT count(*) FROM "
      "quillmoth_position_occurrence), (SELECT count(*) FROM quillmoth_position_member), (SELECT count(*) FROM "
      "quillmoth_execution_tree_edge), (SELECT count(*) FROM quillmoth_execution_tree_edge_role)";
  // Counts the index objects by name prefix and the six views by name, grouped by type.
  const std::string objects = "SELECT type, count(*) FROM sqlite_master WHERE name LIKE 'idx_quillmoth_%' OR "
                              "(type = 'view' AND name IN ('quillmoth_v_position', 'quillmoth_v_position_occurrence', "
                              "'quillmoth_v_position_member', 'quillmoth_v_tree_edge', 'quillmoth_v_tree_edge_cost', "
                              "'quillmoth_v_tree_edge_role')) GROUP BY type ORDER BY type";
  write_position_sidecar_tables(path, model);
  const std::vector<std::string> first = position_table_rows(path);
  write_position_sidecar_tables(path, model);
  EXPECT_EQ(position_table_rows(path), first);
  EXPECT_EQ(query_rows(path, counts), std::vector<std::string>{"2|5|6|4|2"});
  EXPECT_EQ(query_rows(path, objects), (std::vector<std::string>{"index|16", "view|6"}));

  // An empty model still runs the full replace, which leaves empty tables but keeps the indexes
  // and views.
  write_position_sidecar_tables(path, PositionModel());
  EXPECT_EQ(query_rows(path, counts), std::vector<std::string>{"0|0|0|0|0"});
  EXPECT_EQ(query_rows(path, objects), (std::vector<std::string>{"index|16", "view|6"}));
  for (const char* view : {"quillmoth_v_position", "quillmoth_v_position_occurrence", "quillmoth_v_position_member",
                           "quillmoth_v_tree_edge", "quillmoth_v_tree_edge_cost", "quillmoth_v_tree_edge_role"}) {
    EXPECT_EQ(query_rows(path, std::string("SELECT count(*) FROM ") + view), std::vector<std::string>{"0"}) << view;
  }
}

// Beside the semantic tree of the same graph the views join every edge and
// role to the nodes of its Positions; a child occurrence's cost comes from
// its node-anchor rows, "missing" without them.
TEST(PositionTables, ViewsJoinTheSemanticTree) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  const TreeInput in = testing::worked_example();
  // The semantic tables of the same graph and ids are written first, so the view joins find parent
  // labels and node types.
  write_semantic_tables(path, build_anchor_tree(in.graph, in.tokens, 0, "native-report-tree", "anchor_tree", false));
  write_position_sidecar_tables(path, table_model_of(in));
  // Only occurrence 2 of N002 gets a node-anchor row. Occurrence 1 therefore has no cost rows and
  // reads "missing", with NULL costs.
  exec_on_positions(path, "INSERT INTO quillmoth_viz_node_anchor (node_id, anchor_id, db_idx, device_id, view_name, "
                "occurrence_idx, anchor_order, coverage_kind, compute_us, comm_us, idle_us, total_us, self_us, "
                "aux_events, aux_us) VALUES ('node-N002', 'anchor-1', 0, 3, 'native_report_tree', 2, 1, 'self', "
                "1.0004, 0.5, 0.25, 1.75, 1.0, 0, 0.125)");
  // In the second row, compute 1.0004 is shown as 1.0, and idle_us surfaces as child_uncovered_us.
  EXPECT_EQ(query_rows(path, "SELECT edge_order, parent_label IS NOT NULL, edge_node_type, child_occurrence_id, "
                             "child_cost_support, child_compute_us, child_comm_us, child_uncovered_us, "
                             "child_total_us, child_self_us, child_aux_us FROM quillmoth_v_tree_edge_cost "
                             "WHERE parent_position_id = 'node-N001' ORDER BY edge_order"),
            (std::vector<std::string>{"1|1|Seq|node-N002-occurrence-1|missing|NULL|NULL|NULL|NULL|NULL|NULL",
                                      "2|1|Seq|node-N002-occurrence-2|supported|1.0|0.5|0.25|1.75|1.0|0.125"}));
  EXPECT_EQ(query_rows(path, "SELECT edge_role_id, edge_node_type, concrete_edge_count, population_support "
                             "FROM quillmoth_v_tree_edge_role ORDER BY edge_role_id"),
            (std::vector<std::string>{"edge-role:d0:dev3:native-report-tree:node-N001/s1/node-N002:e1|Atom|2|uniform",
                                      "edge-role:d0:dev3:native-report-tree:node-N001:e1|Seq|2|uniform"}));
  // The same five occurrences the counts show above, each listed once by the view.
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_v_position_occurrence"), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace quillmoth
