/*
 * Tests the semantic tree, node and edge row writers against SQLite read-back. Each test writes
 * rows into a temporary file through a column list and its insert function, then compares the rows
 * SQLite returns as pipe-joined text. The expected strings cover nullable counts, empty texts,
 * unsigned 32-bit ids, the column values the rows were not given, and the message thrown when an
 * insert is refused.
 */
#include "loop_tree/semantic_tree_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "row_writer_test_support.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;
using testing::stored_ids;
using testing::write_one_table;

// repeat_count 0 is "no repeat" and NULL, any other count is kept (also on a
// node that is no repeat); empty texts stay empty texts; the largest
// unsigned counts stay positive.
TEST(SemanticTreeWriters, NodeRowsStoreTheirFieldsAsHeld) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  SemanticNodeRow plain;
  plain.node_id = "node-N001";
  plain.node_type = "Seq";
  // All-ones uint32 must read back as 4294967295, not -1, so the column cannot be holding a signed
  // 32-bit value.
  plain.anchor_count = std::numeric_limits<std::uint32_t>::max();
  // Only the high bit is set: 2147483648 would read as -2147483648 if it were wrapped to signed
  // 32-bit.
  plain.first_anchor_idx = 0x80000000u;
  plain.start_ns = -5;
  // Only the stored type of this count is checked, and the expected row reads real.
  plain.hidden_aux_event_count = 2;
  // Copying the first row leaves node_id and repeat_count as the only differences between the two
  // rows.
  SemanticNodeRow counted = plain;
  counted.node_id = "node-N002";
  counted.repeat_count = 1;
  write_one_table(path, semantic_node_columns(), {plain, counted}, &insert_semantic_node_row);
  // quote() tells NULL apart from empty text: NULL prints as NULL, and an empty text prints as ''.
  EXPECT_EQ(query_rows(path, "SELECT node_id, quote(repeat_count), quote(parent_node_id), quote(path), anchor_count, "
                             "first_anchor_idx, start_ns, typeof(hidden_aux_event_count), quote(raw_json) "
                             "FROM quillmoth_semantic_node ORDER BY rowid"),
            (std::vector<std::string>{"node-N001|NULL|''|''|4294967295|2147483648|-5|real|''",
                                      "node-N002|1|''|''|4294967295|2147483648|-5|real|''"}));
}

// The tree row sets only five fields, so the expected row also pins what the others store: db_idx
// 0, view_name anchor_tree, tree_kind semantic and schema_version compat-v1.
TEST(SemanticTreeWriters, TreeAndEdgeRowsKeepEveryColumn) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  SemanticTreeRow tree;
  tree.tree_id = "native-report-tree";
  tree.device_id = 3;
  // Stem and root node id are set to empty text, and they read back as '' rather than NULL.
  tree.stem = "";
  tree.root_node_id = "";
  tree.macro_discovery = "native_report_tree_complete";
  write_one_table(path, semantic_tree_columns(), {tree}, &insert_semantic_tree_row);
  EXPECT_EQ(query_rows(path, "SELECT tree_id, db_idx, device_id, view_name, tree_kind, quote(stem), "
                             "quote(root_node_id), schema_version, semantic_projection, macro_discovery, "
                             "readable_macro_mode, quote(auxiliary_attribution), quote(raw_json) "
                             "FROM quillmoth_semantic_tree"),
            std::vector<std::string>{"native-report-tree|0|3|anchor_tree|semantic|''|''|compat-v1|native_report_tree|"
                                     "native_report_tree_complete|native_report_tree|''|''"});

  SemanticEdgeRow edge;
  edge.parent_node_id = "node-N001";
  edge.child_node_id = "node-N002";
  edge.tree_id = "native-report-tree";
  edge.edge_order = 2;
  // The edge is written into the same file as the tree, through its own column list and insert
  // function.
  write_one_table(path, semantic_edge_columns(), {edge}, &insert_semantic_edge_row);
  // SELECT * checks the full column order. The unset fields read 0, 0, anchor_tree, semantic and
  // child, and the last column is empty text.
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_semantic_edge"),
            std::vector<std::string>{"node-N001|node-N002|native-report-tree|0|0|anchor_tree|semantic|2|child|"});
}

// Database indexes and device ids are unsigned 32-bit in every semantic row,
// as the anchors they join with hold them.
TEST(SemanticTreeWriters, DeviceIdsAndDatabaseIndexesStayUnsigned) {
  // Zero, the high bit alone, and all ones. The latter two would turn negative if either id were
  // stored as signed 32-bit.
  for (const std::uint32_t id : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    const TempDir dir;
    const std::string path = dir.file("tree.db");
    // Both ids read back as the decimal of id, joined with '|'. For example, 0x80000000 gives
    // "2147483648|2147483648".
    const std::string expected = std::to_string(id) + "|" + std::to_string(id);
    EXPECT_EQ(stored_ids(path, semantic_tree_columns(), &insert_semantic_tree_row, id), expected);
    EXPECT_EQ(stored_ids(path, semantic_node_columns(), &insert_semantic_node_row, id), expected);
    EXPECT_EQ(stored_ids(path, semantic_edge_columns(), &insert_semantic_edge_row, id), expected);
  }
}

// A failed step names the row kind and SQLite's reason.
TEST(SemanticTreeWriters, FailedInsertNamesTheRow) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  SemanticEdgeRow edge;
  edge.parent_node_id = "node-N001";
  edge.child_node_id = "node-N002";
  try {
    rewrite_table_family(path, {semantic_edge_table_schema()}, [&](sqlite3* db) {
      // The unique index on parent_node_id makes a second edge with the same parent fail inside
      // the family rewrite.
      exec_sqlite(db, "CREATE UNIQUE INDEX one_edge ON quillmoth_semantic_edge (parent_node_id)", kSidecarExecError);
      // One prepared statement is reused for both inserts.
      SidecarStatement statement(db, render_insert(semantic_edge_columns()));
      insert_semantic_edge_row(statement, edge);
      // This second identical edge breaks the unique index, and the SqliteError leaves
      // rewrite_table_family through the lambda.
      insert_semantic_edge_row(statement, edge);
    });
    // Reached only when neither insert threw.
    FAIL() << "inserted";
  } catch (const SqliteError& error) {
    // The message starts with the row kind's insert prefix, then gives SQLite's own constraint
    // text after the colon.
    EXPECT_STREQ(error.what(), "failed to insert compatibility semantic edge row: UNIQUE constraint failed: "
                               "quillmoth_semantic_edge.parent_node_id");
  }
}

}  // namespace
}  // namespace quillmoth
