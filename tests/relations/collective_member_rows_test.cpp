/*
 * Checks build_collective_member_rows, which turns the collective operations listed under paired
 * repeat nodes into global member rows keyed by candidate_collective_key. CollectiveFixture builds
 * the operations, nodes and node-anchor lists, and a CollectivePairMap maps (db name, node id) to
 * a pair id. One anchor in one iteration fills one slot. When several nodes list it, a preference
 * order picks one of them. Operations are numbered per type, in anchor order, from 1.
 */
#include "relations/collective_member_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relations/collective_test_support.hpp"

namespace quillmoth {
namespace {

using testing::CollectiveFixture;

// "key anchor local_node_id" per row.
std::vector<std::string> keys(const std::vector<GlobalCollectiveMemberRow>& rows) {
  // Flattens each row to "key anchor local_node_id" so whole results compare as one vector.
  std::vector<std::string> lines;
  for (const GlobalCollectiveMemberRow& row : rows) {
    lines.push_back(row.candidate_collective_key + " " + row.anchor_id + " " + row.local_node_id);
  }
  return lines;
}

// Gives every fixture node the same pair id under the fixture's db name.
CollectivePairMap pairs_of(const CollectiveFixture& fixture, const std::string& pair_id = "P") {
  CollectivePairMap map;
  for (const VizNodeRow& node : fixture.nodes) map[{fixture.db_name, node.node_id}] = pair_id;
  return map;
}

TEST(CollectiveMemberRows, KeyFormat) {
  // The occurrence is zero-padded to six digits and the index to four. Wider numbers, such as
  // 1234567 and 12345, are kept whole.
  EXPECT_EQ(candidate_collective_key("train", "P", 4, "allReduce", 2), "train:P:occ_000004:allReduce:idx_0002");
  EXPECT_EQ(candidate_collective_key("r", "P", 1234567, "broadcast", 12345), "r:P:occ_1234567:broadcast:idx_12345");
}

TEST(CollectiveMemberRows, OneRowPerCollectiveAndIterationWithEveryField) {
  CollectiveFixture fixture;
  fixture.db_name = "rank1.db";
  fixture.db_idx = 1;
  fixture.device_id = 3;
  const std::uint32_t kernel = fixture.add_compute("k");
  // The all-reduce runs 1000..3500 ns, which is 2.5 us. The compute kernel listed beside it in
  // both iterations yields no row.
  const std::uint32_t first = fixture.add_all_reduce(1000, 3500);
  const std::uint32_t second = fixture.add_all_reduce(5000, 5100);
  fixture.add_node("node-N7");
  fixture.list("node-N7", 0, {kernel, first});
  fixture.list("node-N7", 1, {kernel, second});

  const std::vector<GlobalCollectiveMemberRow> rows =
      build_collective_member_rows(fixture.input(), "train", pairs_of(fixture, "LP_M002_01_abcdef"));
  ASSERT_EQ(rows.size(), 2u);
  const GlobalCollectiveMemberRow& row = rows[0];
  EXPECT_EQ(row.candidate_collective_key, "train:LP_M002_01_abcdef:occ_000000:allReduce:idx_0001");
  EXPECT_EQ(row.db_name, "rank1.db");
  EXPECT_EQ(row.db_idx, 1u);
  EXPECT_EQ(row.device_id, 3u);
  // The member id joins the db name, db_idx padded to two digits, and the device.
  EXPECT_EQ(row.member_id, "rank1.db:db01:dev3");
  EXPECT_EQ(row.pair_id, "LP_M002_01_abcdef");
  EXPECT_EQ(row.local_node_id, "N7");
  EXPECT_EQ(row.occurrence_idx, 0u);
  EXPECT_EQ(row.idx_in_occurrence, 1u);
  EXPECT_EQ(row.op_type, "allReduce");
  EXPECT_EQ(row.anchor_id, "anchor-1");
  EXPECT_EQ(row.event_id, "event-1");
  EXPECT_EQ(row.source_table, "TASK");
  EXPECT_EQ(row.source_key, "101");
  EXPECT_EQ(row.connection_id, "");
  EXPECT_EQ(row.op_id, "");
  EXPECT_EQ(row.start_ns, 1000);
  EXPECT_EQ(row.end_ns, 3500);
  EXPECT_DOUBLE_EQ(row.dur_us, 2.5);
  EXPECT_EQ(row.validation_status, "candidate");
  EXPECT_DOUBLE_EQ(row.confidence, 0.5);
  EXPECT_EQ(rows[1].candidate_collective_key, "train:LP_M002_01_abcdef:occ_000001:allReduce:idx_0001");
  EXPECT_EQ(rows[1].anchor_id, "anchor-2");
}

TEST(CollectiveMemberRows, OperationsAreNumberedPerTypeInAnchorOrder) {
  CollectiveFixture fixture;
  const std::uint32_t broadcast = fixture.add_op("comm", "comm", "hcom_broadcast", 50);
  const std::uint32_t late = fixture.add_all_reduce(300);
  const std::uint32_t early = fixture.add_all_reduce(200);
  fixture.add_node("node-N1");
  fixture.list("node-N1", 0, {late, broadcast, early});
  // Equal anchor orders fall back to the start time.
  fixture.node_anchors[2].anchor_order = 0;
  EXPECT_EQ(keys(build_collective_member_rows(fixture.input(), "r", pairs_of(fixture))),
            (std::vector<std::string>{"r:P:occ_000000:allReduce:idx_0001 anchor-2 N1",
                                      "r:P:occ_000000:allReduce:idx_0002 anchor-1 N1",
                                      "r:P:occ_000000:broadcast:idx_0001 anchor-0 N1"}));
}

// An anchor listed with one iteration under two repeat nodes counts once.
TEST(CollectiveMemberRows, SharedAnchorCountsForThePreferredNode) {
  struct Case {
    const char* what;
    std::uint32_t outer_count, inner_count;
    std::int32_t outer_level, inner_level;
    const char* outer_local;
    const char* winner;
  };
  // The preference order is: fewer anchors wins; a count of 0 loses to any other count; then the
  // larger level wins; then the smaller local id, so "N2" beats "N3".
  const Case cases[] = {
      {"fewer anchors", 9, 4, 1, 1, "N1", "N2"},
      {"a count of 0 loses to any other", 0, 40, 1, 1, "N1", "N2"},
      {"equal counts: the deeper level", 4, 4, 3, 2, "N1", "N1"},
      {"equal counts and levels: the smaller local id", 4, 4, 2, 2, "N3", "N2"},
  };
  for (const Case& c : cases) {
    CollectiveFixture fixture;
    const std::uint32_t reduce = fixture.add_all_reduce();
    VizNodeRow& outer = fixture.add_node("node-outer");
    outer.local_node_id = c.outer_local;
    outer.anchor_count = c.outer_count;
    outer.level = c.outer_level;
    VizNodeRow& inner = fixture.add_node("node-inner");
    inner.local_node_id = "N2";
    inner.anchor_count = c.inner_count;
    inner.level = c.inner_level;
    // Both nodes list the same anchor in iteration 5, so they compete for one slot.
    fixture.list("node-outer", 5, {reduce});
    fixture.list("node-inner", 5, {reduce});
    const std::vector<GlobalCollectiveMemberRow> rows =
        build_collective_member_rows(fixture.input(), "r", pairs_of(fixture));
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].local_node_id, c.winner) << c.what;
  }

  // Nodes alike in count, level and local id: the row listed first keeps
  // the slot, whichever node it names.
  for (const bool outer_first : {true, false}) {
    // Different pair ids, PO and PI, show which node's listing took the slot.
    CollectiveFixture fixture;
    const std::uint32_t reduce = fixture.add_all_reduce();
    for (const char* id : {"node-outer", "node-inner"}) {
      VizNodeRow& node = fixture.add_node(id);
      node.local_node_id = "N2";
      node.anchor_count = 4;
      node.level = 2;
    }
    fixture.list(outer_first ? "node-outer" : "node-inner", 5, {reduce});
    fixture.list(outer_first ? "node-inner" : "node-outer", 5, {reduce});
    const CollectivePairMap pairs = {{{fixture.db_name, "node-outer"}, "PO"}, {{fixture.db_name, "node-inner"}, "PI"}};
    const std::vector<GlobalCollectiveMemberRow> rows = build_collective_member_rows(fixture.input(), "r", pairs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pair_id, outer_first ? "PO" : "PI") << "a full tie";
  }

  CollectiveFixture fixture;
  const std::uint32_t reduce = fixture.add_all_reduce();
  fixture.add_node("node-N1").anchor_count = 1;
  fixture.add_node("node-N2").anchor_count = 2;
  fixture.list("node-N1", 0, {reduce});
  // The same anchor listed in iterations 0 and 1 gives two keys, occ_000000 and occ_000001.
  fixture.list("node-N2", 1, {reduce});
  EXPECT_EQ(keys(build_collective_member_rows(fixture.input(), "r", pairs_of(fixture))),
            (std::vector<std::string>{"r:P:occ_000000:allReduce:idx_0001 anchor-0 N1",
                                      "r:P:occ_000001:allReduce:idx_0001 anchor-0 N2"}))
      << "different iterations fill two slots";
}

// Only N1 yields a row. N2 is paired only under another db name. N3 is paired but is a seq node.
// The node-anchor row of node-missing names no fixture node. The kernel is not a collective.
TEST(CollectiveMemberRows, OnlyPairedRepeatNodesYieldRows) {
  CollectiveFixture fixture;
  const std::uint32_t reduce = fixture.add_all_reduce();
  const std::uint32_t kernel = fixture.add_compute("k");
  fixture.add_node("node-N1");
  fixture.list("node-N1", 0, {reduce, kernel});
  fixture.add_node("node-N2");
  fixture.list("node-N2", 3, {reduce});
  fixture.add_node("node-N3", "seq", "Seq");
  fixture.list("node-N3", 4, {reduce});
  fixture.node_anchors.push_back({.node_id = "node-missing", .anchor_id = "anchor-0", .occurrence_idx = 6});
  CollectivePairMap pairs;
  pairs[{"rank0.db", "node-N1"}] = "P";
  pairs[{"rank0.db", "node-N3"}] = "P";
  pairs[{"other.db", "node-N2"}] = "P";
  EXPECT_EQ(keys(build_collective_member_rows(fixture.input(), "r", pairs)),
            (std::vector<std::string>{"r:P:occ_000000:allReduce:idx_0001 anchor-0 N1"}));
}

}  // namespace
}  // namespace quillmoth
