/*
 * Checks the tree-node views over the tables that write_report_tree_tables writes from a
 * NativeReportTree held in memory. The tests build nodes, edges and node-anchor rows in memory,
 * write them, and read back the derived columns. Those columns are per-node averages and shares,
 * display order, parent, loop depth, child lists, per-occurrence anchor spans and per-node SQL
 * costs. The occurrence test adds anchor and event rows after the tree is written, because the
 * occurrence and cost views join them.
 */
#include "pipeline/tree_node_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/report_tree_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// A compact per-node input; costed_node expands it into a full VizNodeRow.
struct NodeCosts {
  const char* local_id;
  const char* kind;
  std::uint32_t occurrence_count;
  std::uint32_t repeat_count;
  double compute_us;
  double comm_us;
  double idle_us;
  double aux_us;
};

// Prefixes the local id with "node-" to form node_id, the same form tree_edge uses. total_us is
// compute + comm + idle; aux time is kept out of it.
VizNodeRow costed_node(const NodeCosts& costs) {
  VizNodeRow row;
  row.node_id = std::string("node-") + costs.local_id;
  row.local_node_id = costs.local_id;
  row.kind = costs.kind;
  row.occurrence_count = costs.occurrence_count;
  row.repeat_count = costs.repeat_count;
  row.compute_us = costs.compute_us;
  row.comm_us = costs.comm_us;
  row.idle_us = costs.idle_us;
  row.total_us = costs.compute_us + costs.comm_us + costs.idle_us;
  row.aux_us = costs.aux_us;
  return row;
}

VizEdgeRow tree_edge(const char* parent, const char* child) {
  VizEdgeRow row;
  row.parent_node_id = std::string("node-") + parent;
  row.child_node_id = std::string("node-") + child;
  return row;
}

// Roots without edges, so each row shows one node's derived columns.
TEST(TreeNodeView, AveragesDivideByOccurrencesTimesIterationsOfARepeat) {
  struct Case {
    const char* what;
    NodeCosts node;
    const char* expected;  // display_order|avg_active_us|avg_aux_us|comm_pct|idle_pct
  };
  // Worked example, N002: active time is compute + comm = 12 and the divisor is 2 × 3 = 6, so the
  // average is 2.0 and aux is 6/6 = 1.0. comm_pct is 6/12 = 0.5. For N004, idle_pct is 1/4 = 0.25.
  // display_order is the digits of the local id, so N012 gives 12.
  const Case cases[] = {
      {"a repeat divides by occurrences times iterations", {"N002", "repeat", 2, 3, 6, 6, 0, 6}, "2|2.0|1.0|0.5|0.0"},
      {"another kind by its occurrences only", {"N003", "seq", 2, 3, 6, 6, 0, 6}, "3|6.0|3.0|0.5|0.0"},
      {"no occurrence divides by 1", {"N004", "atom", 0, 0, 1, 2, 1, 4}, "4|3.0|4.0|0.5|0.25"},
      {"a repeat without a count by its occurrences", {"N005", "repeat", 4, 0, 2, 2, 0, 0}, "5|1.0|0.0|0.5|0.0"},
      {"no total time gives no shares", {"N012", "atom", 1, 0, 0, 0, 0, 0}, "12|0.0|0.0|0.0|0.0"},
      {"a local id without digits orders as 0", {"Nabc", "atom", 3, 0, 1, 0, 0, 0}, "0|0.333|0.0|0.0|0.0"},
  };
  const TempDir dir;
  const std::string path = dir.file("views.db");
  NativeReportTree tree;
  // No edges are added, so every node is a root.
  for (const Case& c : cases) tree.nodes.push_back(costed_node(c.node));
  write_report_tree_tables(path, tree);
  for (const Case& c : cases) {
    EXPECT_EQ(query_rows(path, std::string("SELECT display_order, avg_active_us, avg_aux_us, comm_pct, idle_pct "
                                           "FROM quillmoth_v_tree_node WHERE local_node_id = '") +
                                   c.node.local_id + "'"),
              std::vector<std::string>{c.expected})
        << c.what;
  }
}

// Roots have no parent; loop depth counts the repeats on the path down.
TEST(TreeNodeView, WalksFromTheRootsCountingRepeats) {
  // A repeat counts toward its own depth: N002 is 1, N003 is 2, and N004 (an atom under N003)
  // stays at 2. N005 is a root repeat and gets depth 1.
  const TempDir dir;
  const std::string path = dir.file("views.db");
  NativeReportTree tree;
  for (const NodeCosts& costs : {NodeCosts{"N001", "seq", 1, 0, 0, 0, 0, 0}, NodeCosts{"N002", "repeat", 1, 2, 0, 0, 0, 0},
                                 NodeCosts{"N003", "repeat", 2, 3, 0, 0, 0, 0}, NodeCosts{"N004", "atom", 6, 0, 0, 0, 0, 0},
                                 NodeCosts{"N005", "repeat", 1, 2, 0, 0, 0, 0}}) {
    tree.nodes.push_back(costed_node(costs));
  }
  // N005 is given no edge, so it stays a root.
  tree.edges = {tree_edge("N001", "N002"), tree_edge("N002", "N003"), tree_edge("N003", "N004")};
  write_report_tree_tables(path, tree);
  EXPECT_EQ(query_rows(path, "SELECT local_node_id, quote(parent_node_id), loop_depth FROM quillmoth_v_tree_node "
                             "ORDER BY display_order"),
            (std::vector<std::string>{"N001|NULL|0", "N002|'node-N001'|1", "N003|'node-N002'|2",
                                      "N004|'node-N003'|2", "N005|NULL|1"}));
  // One row per edge, carrying the child's local id; roots appear in no row as a child.
  EXPECT_EQ(query_rows(path, "SELECT parent_node_id, child_node_id, local_node_id FROM quillmoth_v_node_children "
                             "ORDER BY child_node_id"),
            (std::vector<std::string>{"node-N001|node-N002|N002", "node-N002|node-N003|N003",
                                      "node-N003|node-N004|N004"}));
}

// Edges of a foreign file that form a cycle end the walk once a path is
// longer than the number of nodes.
TEST(TreeNodeView, ACycleOfEdgesEnds) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  NativeReportTree tree;
  for (const char* id : {"N001", "N002", "N003"}) tree.nodes.push_back(costed_node({id, "seq", 1, 0, 0, 0, 0, 0}));
  // N002 and N003 point at each other. The query must still return, with four rows from three
  // nodes and the root N001 listed once.
  tree.edges = {tree_edge("N001", "N002"), tree_edge("N002", "N003"), tree_edge("N003", "N002")};
  write_report_tree_tables(path, tree);
  const std::vector<std::string> rows =
      query_rows(path, "SELECT local_node_id FROM quillmoth_v_tree_node WHERE local_node_id = 'N001'");
  EXPECT_EQ(rows, std::vector<std::string>{"N001"});
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_v_tree_node"), std::vector<std::string>{"4"});
}

// Occurrences span the anchors that exist; costs add up per occurrence and
// the per-anchor cost views join the events of the anchors.
TEST(TreeNodeOccurrenceView, SpansTheAnchorsThatExist) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  NativeReportTree tree;
  tree.nodes = {costed_node({"N003", "atom", 2, 0, 0, 0, 0, 0}), costed_node({"N004", "atom", 1, 0, 0, 0, 0, 0})};
  // Each member row carries one aux event and a repeat context of the form N002#k, with k =
  // occurrence + 1.
  const auto member = [](const char* node, const char* anchor, std::int32_t occurrence, double total) {
    VizNodeAnchorRow row;
    row.node_id = node;
    row.anchor_id = anchor;
    row.occurrence_idx = occurrence;
    row.total_us = total;
    row.aux_events = 1;
    row.repeat_context = std::string("N002#") + std::to_string(occurrence + 1);
    return row;
  };
  // anchor-9 gets no quillmoth_anchor row below, so node-N004 has no occurrence row, yet all four
  // rows stay in quillmoth_tree_node_anchor.
  tree.node_anchors = {member("node-N003", "anchor-0", 0, 1.0004), member("node-N003", "anchor-1", 0, 2.0),
                       member("node-N003", "anchor-2", 1, 4.0), member("node-N004", "anchor-9", 0, 8.0)};
  write_report_tree_tables(path, tree);
  // Anchors and events are added after the tree tables exist. anchor-2's event has no event row.
  testing::create_db_from_sql(
      path,
      "INSERT INTO quillmoth_anchor(anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx, start_ns, end_ns) "
      "VALUES ('anchor-0', 0, 0, 1, 'event-0', 0, 100, 200), ('anchor-1', 0, 0, 2, 'event-1', 1, 300, 400), "
      "('anchor-2', 0, 0, 3, 'event-2', 2, 500, 600);"
      "INSERT INTO quillmoth_event(event_id, db_idx, device_id, step_idx, source_table, source_key, dur_us) "
      "VALUES ('event-0', 0, 0, 0, 'TASK', '1', 0.5), ('event-1', 0, 0, 1, 'TASK', '2', 1.5);");
  // Occurrence 0 spans anchor-0 (idx 1, 100 ns) to anchor-1 (idx 2, 400 ns). Its total is 1.0004 +
  // 2.0, shown as 3.0, and its aux events are 1 + 1 = 2.
  EXPECT_EQ(query_rows(path, "SELECT node_id, occurrence_idx, repeat_context, anchor_start_idx, anchor_end_idx, "
                             "anchor_count, start_ns, end_ns, total_us, aux_events FROM quillmoth_tree_node_occurrence "
                             "ORDER BY node_id, occurrence_idx"),
            (std::vector<std::string>{"node-N003|0|N002#1|1|2|2|100|400|3.0|2.0", "node-N003|1|N002#2|3|3|1|500|600|4.0|1.0"}));
  // N003's anchor cost is 0.5 + 1.5 = 2.0 from event-0 and event-1. event-2 has no row, so it adds
  // nothing.
  EXPECT_EQ(query_rows(path, "SELECT node_id, sql_anchor_us, sql_aux_us FROM quillmoth_v_node_cost ORDER BY node_id"),
            (std::vector<std::string>{"node-N003|2.0|0.0", "node-N004|0.0|0.0"}));
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_tree_node_anchor"), std::vector<std::string>{"4"});
}

// Creating a view twice in one transaction changes nothing.
TEST(TreeNodeViews, CreatingTwiceIsHarmless) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  // write_report_tree_tables already builds the views, since the tests above read them without
  // calling any creator; the four calls below create them a second time.
  write_report_tree_tables(path, {});
  OutputConnection db = open_compatibility_sidecar(path);
  create_tree_node_anchor_view(db.handle());
  create_tree_node_occurrence_view(db.handle());
  create_node_cost_views(db.handle());
  create_tree_node_view(db.handle());
  // Closed before query_rows reads the file through its own connection.
  db.close();
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace quillmoth
