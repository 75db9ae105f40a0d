/*
 * Tests the report tree row writers: viz nodes, loop nodes, node anchors, edges and anchor primary
 * nodes. Each test writes rows with write_one_table into a temporary file and reads them back with
 * SQL. typeof and quote show whether a value was stored as NULL, integer, real or text. The tests
 * cover fields left at their defaults, NULL for a repeat_count of zero, the full unsigned 32-bit
 * range of the ids, and the message and rollback when a row is refused.
 */
#include "loop_tree/report_tree_columns.hpp"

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

// repeat_count 0 means "no repeat" and is stored as NULL; 1 is a count.
// Empty texts stay empty texts, aux_events is a REAL even when whole, and
// the largest unsigned count keeps its value.
TEST(ReportTreeWriters, NodeRowsStoreTheirFieldsAsHeld) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  VizNodeRow plain;
  plain.node_id = "node-N001";
  plain.local_node_id = "N001";
  plain.kind = "seq";
  plain.aux_events = 3.0;
  // The largest uint32_t must read back as 4294967295, not as a negative number.
  plain.anchor_count = std::numeric_limits<std::uint32_t>::max();
  VizNodeRow repeated = plain;
  repeated.node_id = "node-N002";
  repeated.kind = "repeat";
  // repeat_count 1 is stored as the integer 1, while `plain` leaves it at its default and gets
  // NULL.
  repeated.repeat_count = 1;
  write_one_table(path, viz_node_columns(), {plain, repeated}, &insert_viz_node_row);
  // quote(path) gives '' for the unset path, which shows that it is empty text and not NULL.
  // aux_events prints as 3.0 because it is stored as REAL.
  EXPECT_EQ(query_rows(path, "SELECT node_id, typeof(repeat_count), repeat_count, typeof(path), quote(path), "
                             "typeof(aux_events), aux_events, anchor_count FROM quillmoth_viz_node ORDER BY rowid"),
            (std::vector<std::string>{"node-N001|null|NULL|text|''|real|3.0|4294967295",
                                      "node-N002|integer|1|text|''|real|3.0|4294967295"}));

  LoopNodeRow loop;
  loop.node_id = "node-N002";
  loop.loop_total_pct = 0.5;
  LoopNodeRow counted = loop;
  // A larger count such as 4095 is also stored as an integer. Only the default is turned into
  // NULL.
  counted.repeat_count = 4095;
  write_one_table(path, loop_node_columns(), {loop, counted}, &insert_loop_node_row);
  EXPECT_EQ(query_rows(path, "SELECT typeof(repeat_count), repeat_count, quote(repeat_label), typeof(loop_total_pct) "
                             "FROM quillmoth_loop_node ORDER BY rowid"),
            (std::vector<std::string>{"null|NULL|''|real", "integer|4095|''|real"}));
}

TEST(ReportTreeWriters, MembershipAndEdgeRowsKeepEveryColumn) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  VizNodeAnchorRow member;
  member.node_id = "node-N003";
  member.anchor_id = "anchor-7";
  member.occurrence_idx = 2;
  member.anchor_order = 1;
  member.repeat_context = "";
  // aux_events is given the integer 2 but reads back as the REAL 2.0.
  member.aux_events = 2;
  member.total_us = 1.25;
  write_one_table(path, viz_node_anchor_columns(), {member}, &insert_viz_node_anchor_row);
  // coverage_kind is never set on the row, yet it reads back as 'self'.
  EXPECT_EQ(query_rows(path, "SELECT node_id, anchor_id, occurrence_idx, anchor_order, coverage_kind, "
                             "quote(repeat_context), typeof(aux_events), aux_events, total_us "
                             "FROM quillmoth_viz_node_anchor"),
            std::vector<std::string>{"node-N003|anchor-7|2|1|self|''|real|2.0|1.25"});

  VizEdgeRow edge;
  edge.parent_node_id = "node-N001";
  edge.child_node_id = "node-N002";
  edge.edge_order = 3;
  AnchorPrimaryNodeRow primary;
  primary.anchor_id = "anchor-7";
  primary.node_id = "node-N003";
  primary.reason = "atom_leaf";
  write_one_table(path, viz_edge_columns(), {edge}, &insert_viz_edge_row);
  write_one_table(path, anchor_primary_node_columns(), {primary}, &insert_anchor_primary_node_row);
  // edge_kind reads 'tree' and raw_json reads '' even though this test sets neither.
  EXPECT_EQ(query_rows(path, "SELECT parent_node_id, child_node_id, edge_order, edge_kind, quote(raw_json) "
                             "FROM quillmoth_viz_edge"),
            std::vector<std::string>{"node-N001|node-N002|3|tree|''"});
  // SELECT * returns every column in table order. The two zeros and 'default' belong to fields
  // this test leaves unset.
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_anchor_primary_node"),
            std::vector<std::string>{"anchor-7|node-N003|0|0|default|atom_leaf"});
}

// Database indexes and device ids are unsigned 32-bit in every tree row, as
// the anchors they join with hold them.
TEST(ReportTreeWriters, DeviceIdsAndDatabaseIndexesStayUnsigned) {
  // 0x80000000 would turn negative if it were stored as a signed 32-bit value, and 0xFFFFFFFF
  // would become -1.
  for (const std::uint32_t id : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    const TempDir dir;
    const std::string path = dir.file("tree.db");
    // stored_ids returns "db_idx|device_id", and both are set to `id`; for 0x80000000 that gives
    // "2147483648|2147483648".
    const std::string expected = std::to_string(id) + "|" + std::to_string(id);
    EXPECT_EQ(stored_ids(path, viz_node_columns(), &insert_viz_node_row, id), expected);
    EXPECT_EQ(stored_ids(path, viz_edge_columns(), &insert_viz_edge_row, id), expected);
    EXPECT_EQ(stored_ids(path, loop_node_columns(), &insert_loop_node_row, id), expected);
    EXPECT_EQ(stored_ids(path, viz_node_anchor_columns(), &insert_viz_node_anchor_row, id), expected);
    EXPECT_EQ(stored_ids(path, anchor_primary_node_columns(), &insert_anchor_primary_node_row, id), expected);
  }
}

// A row the table refuses throws the writer's own message.
TEST(ReportTreeWriters, ARefusedRowNamesItsWriter) {
  const TempDir dir;
  const std::string path = dir.file("tree.db");
  // The table is created first so that a unique index on node_id can be added before the write.
  ensure_compatibility_tables(path, {loop_node_table_schema()});
  testing::create_db_from_sql(path, "CREATE UNIQUE INDEX one_loop ON quillmoth_loop_node(node_id);");
  LoopNodeRow loop;
  loop.node_id = "node-N002";
  // The two rows are identical, so the second one breaks the unique index.
  const std::string message =
      testing::message_of([&] { write_one_table(path, loop_node_columns(), {loop, loop}, &insert_loop_node_row); });
  // rfind with position 0 only checks the prefix, because SQLite's constraint text goes on past
  // "failed".
  EXPECT_EQ(message.rfind("failed to insert compatibility loop node row: UNIQUE constraint failed", 0), 0u) << message;
  // The first row, which did insert, is rolled back as well, so the table stays empty.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_loop_node"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quillmoth
