/*
 * Tests writing the report tree into a sidecar. write_loop_viz_node_tables stores nodes, edges and
 * loops, write_viz_node_anchor_tables stores node anchors and primary nodes, and
 * write_report_tree_tables runs both. Checks that the separate and combined paths leave identical
 * databases, that a call replaces earlier rows, and that a failed insert rolls back its tables. It
 * also checks that occurrence views of an older definition are recreated while cost views are
 * kept, and that the Gaussian sample yields one sequence holding a repeat of two atoms.
 */
#include "pipeline/report_tree_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "loop_tree/device_structures.hpp"
#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// Node ids are the local id behind "node-", all in the native_report_tree view, which the edge,
// loop and member helpers repeat so their rows join.
VizNodeRow node(const std::string& local_id, const std::string& kind) {
  VizNodeRow row;
  row.node_id = "node-" + local_id;
  row.local_node_id = local_id;
  row.view_name = "native_report_tree";
  row.kind = kind;
  return row;
}

VizEdgeRow edge(const std::string& parent, const std::string& child) {
  VizEdgeRow row;
  row.parent_node_id = "node-" + parent;
  row.child_node_id = "node-" + child;
  row.view_name = "native_report_tree";
  return row;
}

LoopNodeRow loop(const std::string& local_id) {
  LoopNodeRow row;
  row.node_id = "node-" + local_id;
  row.view_name = "native_report_tree";
  return row;
}

// Each membership row totals 1.0 us, so cost views have a nonzero value to carry.
VizNodeAnchorRow report_member(const std::string& local_id, const std::string& anchor, std::int32_t occurrence) {
  VizNodeAnchorRow row;
  row.node_id = "node-" + local_id;
  row.anchor_id = anchor;
  row.view_name = "native_report_tree";
  row.occurrence_idx = occurrence;
  row.total_us = 1.0;
  return row;
}

// Sequence N001 holds repeat N002, which holds atom N003. N003 covers anchor-0 in occurrence 0 and
// anchor-1 in occurrence 1, and anchor-0's primary node is N003.
NativeReportTree small_tree() {
  NativeReportTree tree;
  tree.nodes = {node("N001", "seq"), node("N002", "repeat"), node("N003", "atom")};
  tree.edges = {edge("N001", "N002"), edge("N002", "N003")};
  tree.loops = {loop("N002")};
  tree.node_anchors = {report_member("N003", "anchor-0", 0), report_member("N003", "anchor-1", 1)};
  AnchorPrimaryNodeRow primary;
  primary.anchor_id = "anchor-0";
  primary.node_id = "node-N003";
  tree.primary_nodes = {primary};
  return tree;
}

const char* const kTreeViews[] = {"quillmoth_tree_node_anchor",  "quillmoth_tree_node_occurrence",
                                  "quillmoth_v_node_anchor_cost", "quillmoth_v_node_aux_cost",
                                  "quillmoth_v_node_cost",        "quillmoth_v_node_children",
                                  "quillmoth_v_tree_node"};

// What the five tables and the seven views hold, as one text per table.
std::vector<std::string> tree_state(const std::string& path) {
  // Row text of each table together with every view's name and SQL, so view definitions are
  // compared as well as data.
  std::vector<std::string> state;
  for (const char* table : {"quillmoth_viz_node", "quillmoth_viz_edge", "quillmoth_loop_node",
                            "quillmoth_viz_node_anchor", "quillmoth_anchor_primary_node"}) {
    std::string text = table;
    for (const std::string& row : query_rows(path, std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      text += "\n" + row;
    }
    state.push_back(text);
  }
  for (const std::string& row : query_rows(path, "SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY name")) {
    state.push_back(row);
  }
  return state;
}

TEST(ReportTreeTables, TheTwoWritersAndTheCombinedOneLeaveTheSameDatabase) {
  const TempDir dir;
  const NativeReportTree tree = small_tree();
  const std::string separate = dir.file("separate.db");
  // Both writers run on one file, as two separate families.
  write_loop_viz_node_tables(separate, {tree.nodes, tree.edges, tree.loops});
  write_viz_node_anchor_tables(separate, {tree.node_anchors, tree.primary_nodes});
  const std::string combined = dir.file("combined.db");
  write_report_tree_tables(combined, tree);
  EXPECT_EQ(tree_state(separate), tree_state(combined));
  // Both member rows of N003 are stored, so the two anchors of different occurrences are not
  // merged.
  EXPECT_EQ(query_rows(combined, "SELECT COUNT(*) FROM quillmoth_viz_node_anchor"), std::vector<std::string>{"2"});
  for (const char* view : kTreeViews) {
    EXPECT_EQ(query_rows(combined, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view' AND name = '") +
                                       view + "'"),
              std::vector<std::string>{"1"})
        << view;
  }
}

// Each call replaces the rows of every earlier one; empty lists leave the
// tables empty and every view queryable.
TEST(ReportTreeTables, ASecondCallReplacesTheRowsOfTheFirst) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  write_report_tree_tables(path, small_tree());
  // Empty inputs still replace, so the small tree's rows must be gone afterwards.
  write_loop_viz_node_tables(path, {});
  write_viz_node_anchor_tables(path, {});
  for (const char* table : {"quillmoth_viz_node", "quillmoth_viz_edge", "quillmoth_loop_node",
                            "quillmoth_viz_node_anchor", "quillmoth_anchor_primary_node"}) {
    EXPECT_EQ(query_rows(path, std::string("SELECT COUNT(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
  }
  for (const char* view : kTreeViews) {
    EXPECT_EQ(query_rows(path, std::string("SELECT COUNT(*) FROM ") + view), std::vector<std::string>{"0"}) << view;
  }
}

// A refused last loop node rolls the whole family back: the node and edge
// rows inserted before it go too, and the earlier rows stay.
TEST(ReportTreeTables, AFailingLastLoopNodeLeavesTheThreeTablesAsTheyWere) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  const NativeReportTree before = small_tree();
  write_report_tree_tables(path, before);
  const std::vector<std::string> state = tree_state(path);
  // The unique index on node_id makes the second N005 loop row fail after the node row of N001 has
  // already been inserted.
  testing::create_db_from_sql(path, "CREATE UNIQUE INDEX one_loop ON quillmoth_loop_node(node_id);");

  // One node, no edges and two identical loops: the failure comes at the last row of the family.
  LoopVizNodeRows next{{node("N001", "seq")}, {}, {loop("N005"), loop("N005")}};
  const std::string message = testing::message_of([&] { write_loop_viz_node_tables(path, next); });
  // rfind at 0 checks the message starts with the writer's prefix, whatever SQLite adds after it.
  EXPECT_EQ(message.rfind("failed to insert compatibility loop node row: ", 0), 0u) << message;
  // The N001 node row inserted before the failure is gone, and the small tree's rows are intact.
  EXPECT_EQ(tree_state(path), state);
}

// An occurrence or membership view of an older definition is replaced; a
// cost view keeps the definition it has.
TEST(ReportTreeTables, AnchorTablesRecreateTheOccurrenceViews) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  // Both views are pre-made with one column named old, to tell apart a kept definition from a
  // replaced one.
  testing::create_db_from_sql(path,
                              "CREATE VIEW quillmoth_tree_node_occurrence AS SELECT 1 AS old;"
                              "CREATE VIEW quillmoth_v_node_cost AS SELECT 1 AS old;");
  // Empty rows are enough, since view creation runs regardless of row count.
  write_viz_node_anchor_tables(path, {});
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM pragma_table_info('quillmoth_tree_node_occurrence')"),
            std::vector<std::string>{"19"});
  EXPECT_EQ(query_rows(path, "SELECT name FROM pragma_table_info('quillmoth_v_node_cost')"),
            std::vector<std::string>{"old"});
}

// The anchors the occurrence view spans, as the anchor writer stores them.
void insert_anchors(const std::string& path, const NativeIr& profile) {
  // The anchor table has to exist before the inserts; the views that span anchors read it.
  ensure_compatibility_tables(path, {anchor_table_schema()});
  OutputConnection db = open_compatibility_sidecar(path);
  // All anchors go in one transaction rather than one commit per row.
  exec_sqlite(db.handle(), "BEGIN", kSidecarExecError);
  {
    // The statement lives in its own scope, so it is destroyed before COMMIT and close run.
    SidecarStatement insert(db.handle(),
                            "INSERT INTO quillmoth_anchor(anchor_id, db_idx, device_id, anchor_idx, event_id, "
                            "step_idx, start_ns, end_ns) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const SidecarAnchorRow& row : build_sidecar_anchor_rows(profile, 0)) {
      insert.bind_text(1, row.anchor_id);
      insert.bind_int64(2, row.db_idx);
      insert.bind_int64(3, row.device_id);
      insert.bind_int64(4, row.anchor_idx);
      insert.bind_text(5, row.event_id);
      insert.bind_int64(6, row.step_idx);
      insert.bind_int64(7, row.start_ns);
      insert.bind_int64(8, row.end_ns);
      // step_done runs the insert and is given the text to report if the step fails.
      insert.step_done("cannot insert anchor");
    }
  }
  exec_sqlite(db.handle(), "COMMIT", kSidecarExecError);
  db.close();
}

// The Gaussian elimination's 8190 kernels are one sequence holding 4095
// rounds of Fan1 then Fan2; its repeat's one occurrence spans every kernel.
TEST(ReportTreeTables, GaussianEliminationIsOneRepeatOfTwoAtoms) {
  const TempDir dir;
  testing::AbsentSamples absent;
  std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  if (!profile) GTEST_SKIP() << "samples absent:" << absent.names();
  AnalysisOptions options;
  options.rules = testing::run_rule_set();
  const std::vector<DeviceStructureResult> devices = recover_device_structures(*profile, options);
  const AnchorWindows windows = build_attributed_anchor_windows(*profile, options.rules, 0);
  NativeReportTree tree;
  for (const DeviceStructureResult& device : devices) {
    // devices.size() > 1 qualifies ids only for multi-device profiles, as in the Position sample
    // test.
    NativeReportTree rows = build_native_report_tree(device.graph, device.tokens, index_aux_links_by_anchor(windows),
                                                     0, "native_report_tree", devices.size() > 1);
    append_rows(tree.nodes, rows.nodes);
    append_rows(tree.edges, rows.edges);
    append_rows(tree.loops, rows.loops);
    append_rows(tree.node_anchors, rows.node_anchors);
    append_rows(tree.primary_nodes, rows.primary_nodes);
  }
  const std::string path = dir.file("gaussian.db");
  // Anchors are stored before the tree writers, so the occurrence view can count the 8190 anchors
  // the repeat spans.
  insert_anchors(path, *profile);
  write_loop_viz_node_tables(path, {tree.nodes, tree.edges, tree.loops});
  write_viz_node_anchor_tables(path, {tree.node_anchors, tree.primary_nodes});
  // Display order is sequence, repeat of 4095, then its two atoms, each one loop deep.
  EXPECT_EQ(query_rows(path, "SELECT local_node_id, kind, repeat_count, loop_depth FROM quillmoth_v_tree_node "
                             "ORDER BY display_order"),
            (std::vector<std::string>{"N001|seq|NULL|0", "N002|repeat|4095|1", "N003|atom|NULL|1",
                                      "N004|atom|NULL|1"}));
  EXPECT_EQ(query_rows(path, "SELECT anchor_count FROM quillmoth_tree_node_occurrence WHERE local_node_id = 'N002'"),
            std::vector<std::string>{"8190"});
}

}  // namespace
}  // namespace quillmoth
