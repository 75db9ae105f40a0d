/*
 * Tests the writers of the semantic tree, node and edge tables in a compatibility sidecar and the
 * two views built over them. Small helpers build rows with "node-" prefixed ids in the tree
 * "native-report-tree". counts reads the three table sizes as one "tree|node|edge" row. Each case
 * writes into a fresh temporary database. Some cases then add rows, views or triggers by raw SQL
 * through exec_on_tree to reach states the writers never produce.
 */
#include "pipeline/semantic_tree_tables.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// Opens the sidecar at path and runs raw SQL on it, passing kSidecarExecError to exec_sqlite; the
// tests use it to set up views, triggers and rows the writers don't make.
void exec_on_tree(const std::string& path, const std::string& sql) {
  const OutputConnection connection = open_compatibility_sidecar(path);
  exec_sqlite(connection.handle(), sql, kSidecarExecError);
}

// Every tree row names root "node-N001", so only tree_id tells rows apart; the tests pass distinct
// ids such as "a" and "b".
SemanticTreeRow tree_row(const std::string& tree_id) {
  SemanticTreeRow row;
  row.tree_id = tree_id;
  row.root_node_id = "node-N001";
  return row;
}

// An empty parent leaves both parent fields unset, making a root; node_row("N002", "N001") gives
// node-N002 labelled "LN002" with parent node-N001.
SemanticNodeRow node_row(const std::string& local_id, const std::string& parent) {
  SemanticNodeRow row;
  row.node_id = "node-" + local_id;
  row.tree_id = "native-report-tree";
  row.local_node_id = local_id;
  row.node_type = "Seq";
  row.label = "L" + local_id;
  if (!parent.empty()) {
    row.parent_node_id = "node-" + parent;
    row.parent_local_node_id = parent;
  }
  return row;
}

SemanticEdgeRow edge_row(const std::string& parent, const std::string& child) {
  SemanticEdgeRow row;
  row.parent_node_id = "node-" + parent;
  row.child_node_id = "node-" + child;
  row.tree_id = "native-report-tree";
  return row;
}

// The three counts come back as one row joined by "|", so "2|1|0" reads as 2 trees, 1 node and 0
// edges.
std::vector<std::string> counts(const std::string& path) {
  return query_rows(path, "SELECT (SELECT count(*) FROM quillmoth_semantic_tree), (SELECT count(*) FROM "
                          "quillmoth_semantic_node), (SELECT count(*) FROM quillmoth_semantic_edge)");
}

// Each writer replaces only its own tables; both together are what the one
// transaction of write_semantic_tables leaves.
TEST(SemanticTreeTables, EachWriterReplacesItsOwnTables) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // Two nodes and one edge, reused so that a repeated write can be seen replacing rather than
  // appending.
  const SemanticNodeRows nodes{{node_row("N001", ""), node_row("N002", "N001")}, {edge_row("N001", "N002")}};
  write_semantic_tree_table(path, {tree_row("a"), tree_row("b")});
  write_semantic_node_tables(path, nodes);
  EXPECT_EQ(counts(path), std::vector<std::string>{"2|2|1"});
  // Rewriting the trees with one row drops "b" but leaves the node and edge tables untouched.
  write_semantic_tree_table(path, {tree_row("a")});
  EXPECT_EQ(counts(path), std::vector<std::string>{"1|2|1"});
  // Still 2 nodes and 1 edge rather than 4 and 2, so the node writer clears its tables before
  // inserting.
  write_semantic_node_tables(path, nodes);
  EXPECT_EQ(counts(path), std::vector<std::string>{"1|2|1"});
  // Empty node rows empty both the node and edge tables, while the tree row written earlier stays.
  write_semantic_node_tables(path, {});
  EXPECT_EQ(counts(path), std::vector<std::string>{"1|0|0"});

  write_semantic_tables(path, {{tree_row("a"), tree_row("b")}, nodes.nodes, nodes.edges});
  EXPECT_EQ(counts(path), std::vector<std::string>{"2|2|1"});
  // Empty input to the combined writer empties all three tables, yet both views remain afterwards.
  write_semantic_tables(path, {});
  EXPECT_EQ(counts(path), std::vector<std::string>{"0|0|0"});
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"quillmoth_v_semantic_tree_node", "quillmoth_v_semantic_tree_readable"}));
}

// A failing edge row rolls back the node rows of the same call too, and a
// view made before is kept as it was.
TEST(SemanticTreeTables, FailingRowLeavesThePreviousRowsAndViewsKeepTheirDefinition) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // A view with an old body exists before any write, so the final query shows whether the writer
  // kept it or replaced it.
  exec_on_tree(path, "CREATE VIEW quillmoth_v_semantic_tree_node AS SELECT 1 AS old");
  write_semantic_node_tables(path, {{node_row("N001", "")}, {}});
  // Aborts every edge insert, so the next call fails only after its node rows have gone in.
  exec_on_tree(path, "CREATE TRIGGER refuse_edges BEFORE INSERT ON quillmoth_semantic_edge "
                "BEGIN SELECT RAISE(ABORT, 'edge refused'); END");
  try {
    write_semantic_node_tables(path, {{node_row("N007", ""), node_row("N008", "N007")}, {edge_row("N007", "N008")}});
    FAIL() << "wrote";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "failed to insert compatibility semantic edge row: edge refused");
  }
  // Only the node from the first call is left: N007 and N008 went back out together with the
  // refused edge.
  EXPECT_EQ(query_rows(path, "SELECT node_id FROM quillmoth_semantic_node"), std::vector<std::string>{"node-N001"});
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_v_semantic_tree_node"), std::vector<std::string>{"1"});
}

// Node rows as SQL, for values the writers never store (NULL totals and counts).
void insert_node(const std::string& path, const std::string& columns, const std::string& values) {
  // Fixed values fill the columns every row needs, and the caller's columns and values are
  // appended, so each case sets only what it tests; node_id is always 'node-x', so one call per
  // database.
  exec_on_tree(path, "INSERT INTO quillmoth_semantic_node (node_id, tree_id, db_idx, device_id, view_name, tree_kind, "
                "local_node_id, preorder_idx, sibling_order, " + columns + ") VALUES ('node-x', 't', 0, 0, 'v', 'k', "
                "'L', 0, 0, " + values + ")");
}

TEST(SemanticTreeTables, NodeViewSharesOfTotalAreZeroWithoutATotal) {
  struct Case {
    const char* shows;
    const char* values;  // total_us, comm_us, idle_us
    const char* shares;  // comm_pct|idle_pct
  };
  // A NULL or zero total gives 0.0 for both shares; with total 3.0 and comm 1.0 the share is
  // 0.333333, and a NULL idle gives 0.0. parent_label is NULL because the node has no parent.
  const Case cases[] = {
      {"a NULL total", "NULL, 5.0, 1.0", "0.0|0.0"},
      {"a zero total", "0.0, 5.0, 1.0", "0.0|0.0"},
      {"shares round to six decimals", "3.0, 1.0, NULL", "0.333333|0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A fresh database per case, since insert_node always uses the same node_id.
    const TempDir dir;
    const std::string path = dir.file("out.db");
    // Writing empty node rows creates the tables and views before the raw insert.
    write_semantic_node_tables(path, {});
    insert_node(path, "total_us, comm_us, idle_us", c.values);
    EXPECT_EQ(query_rows(path, "SELECT comm_pct, idle_pct, quote(parent_label) FROM quillmoth_v_semantic_tree_node"),
              std::vector<std::string>{std::string(c.shares) + "|NULL"});
  }
}

TEST(SemanticTreeTables, ReadableLinesOutlineEachNode) {
  struct Case {
    const char* shows;
    const char* columns;
    const char* values;
    const char* line;
  };
  // An empty path shows as [root] and a NULL repeat_count as x1; depth 2 indents four spaces;
  // total_us 12.3456 prints as 12.346. The symbol fills the label slot when no label is given,
  // hidden_aux parts appear only for a nonzero count, and an empty type prints as Node.
  const Case cases[] = {
      {"a root repeat without count is one iteration", "path, node_type, repeat_count, label",
       "'', 'Repeat', NULL, 'R'", "- [root] L Repeat x1 | R | anchors=0 total_us=0.000"},
      {"depth indents, the symbol stands in for a missing label",
       "path, display_depth, node_type, repeat_count, symbol, anchor_count, total_us",
       "'N001/N002', 2, 'Repeat', 4095, 'Rep', 8190, 12.3456",
       "    - [N001/N002] L Repeat x4095 | Rep | anchors=8190 total_us=12.346"},
      {"hidden auxiliary events are told when there are some",
       "node_type, semantic_kind, hidden_aux_event_count, hidden_aux_us", "'Seq', 'seq', 2.0, NULL",
       "- [root] L Seq | seq | anchors=0 total_us=0.000 hidden_aux=2 hidden_aux_us=0.000"},
      {"a node without type is a Node", "node_type, hidden_aux_event_count", "'', 0.0",
       "- [root] L Node |  | anchors=0 total_us=0.000"},
      {"another type is written as it is", "node_type", "'Atom'", "- [root] L Atom |  | anchors=0 total_us=0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const TempDir dir;
    const std::string path = dir.file("out.db");
    write_semantic_node_tables(path, {});
    insert_node(path, c.columns, c.values);
    EXPECT_EQ(query_rows(path, "SELECT line FROM quillmoth_v_semantic_tree_readable"), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace quillmoth
