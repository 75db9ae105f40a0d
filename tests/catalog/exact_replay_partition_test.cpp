/*
 * Tests the exact-replay partition views. The status view decides, for each semantic tree, whether
 * its device's graph_replay_unit intervals are all supported, bounded by anchors inside the root
 * body, and disjoint. The partition view then cuts the root body into segments X1, R1, U1, ...,
 * Rn, X2 around those replays. Every test builds its database in this order:
 * create_catalog_input_tables, fixture INSERTs, open_augmented_db,
 * create_exact_replay_partition_views. It then reads the views through query_rows, and
 * expect_oracle_rows compares both views row for row with the plain statements kOraclePartition
 * and kOracleStatus.
 */
#include "catalog/exact_replay_partition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// The partition as a plain statement of the segments: every replay row
// LEFT JOINs every root-body anchor of its tree by range, one select per
// segment kind. Quadratic, but obviously right; the view must give exactly
// its rows.
constexpr const char* kOraclePartition = R"sql(
WITH replay AS (
  SELECT s.tree_id, s.db_idx, s.device_id,
         ROW_NUMBER() OVER (PARTITION BY s.tree_id,s.db_idx,s.device_id
                            ORDER BY fa.anchor_idx,p.protected_interval_id)-1 AS replay_index,
         COUNT(*) OVER (PARTITION BY s.tree_id,s.db_idx,s.device_id) AS replay_count,
         p.protected_interval_id, p.replay_unit_id, fa.anchor_idx AS first_anchor_idx, la.anchor_idx AS last_anchor_idx,
         LEAD(p.protected_interval_id) OVER (PARTITION BY s.tree_id,s.db_idx,s.device_id
                                             ORDER BY fa.anchor_idx,p.protected_interval_id)
           AS next_protected_interval_id,
         LEAD(p.replay_unit_id) OVER (PARTITION BY s.tree_id,s.db_idx,s.device_id
                                      ORDER BY fa.anchor_idx,p.protected_interval_id) AS next_replay_unit_id,
         LEAD(fa.anchor_idx) OVER (PARTITION BY s.tree_id,s.db_idx,s.device_id
                                   ORDER BY fa.anchor_idx,p.protected_interval_id) AS next_first_anchor_idx
  FROM quillmoth_v_exact_replay_partition_status s
  JOIN quillmoth_protected_interval p ON p.db_idx=s.db_idx AND p.device_id=s.device_id
   AND p.kind='graph_replay_unit' AND p.support_state='supported'
  JOIN quillmoth_anchor fa ON fa.anchor_id=p.first_anchor_id AND fa.db_idx=s.db_idx AND fa.device_id=s.device_id
  JOIN quillmoth_anchor la ON la.anchor_id=p.last_anchor_id AND la.db_idx=s.db_idx AND la.device_id=s.device_id
  WHERE s.support_state='supported'),
root_anchor AS (
  SELECT t.tree_id, t.db_idx, t.device_id, a.anchor_idx, na.compute_us, na.comm_us, na.idle_us, na.total_us, na.aux_us
  FROM quillmoth_semantic_tree t
  JOIN quillmoth_tree_node_anchor na ON na.node_id=t.root_node_id AND na.db_idx=t.db_idx AND na.device_id=t.device_id
   AND na.coverage_kind='body'
  JOIN quillmoth_anchor a ON a.anchor_id=na.anchor_id AND a.db_idx=na.db_idx AND a.device_id=na.device_id
  WHERE t.tree_kind='semantic'),
segments AS (
  SELECT r.tree_id, r.db_idx, r.device_id, 0 AS segment_order, 'open_boundary' AS coordinate_kind,
         0 AS coordinate_index, 'X1' AS segment_label, NULL AS left_protected_interval_id,
         r.protected_interval_id AS right_protected_interval_id, NULL AS left_replay_unit_id,
         r.replay_unit_id AS right_replay_unit_id,
         MIN(a.anchor_idx) AS first_anchor_idx, MAX(a.anchor_idx) AS last_anchor_idx,
         COUNT(a.anchor_idx) AS anchor_count,
         COALESCE(SUM(a.compute_us),0.0) AS compute_us, COALESCE(SUM(a.comm_us),0.0) AS comm_us,
         COALESCE(SUM(a.idle_us),0.0) AS idle_us, COALESCE(SUM(a.total_us),0.0) AS total_us,
         COALESCE(SUM(a.aux_us),0.0) AS aux_us
  FROM replay r LEFT JOIN root_anchor a ON a.tree_id=r.tree_id AND a.db_idx=r.db_idx AND a.device_id=r.device_id
   AND a.anchor_idx<r.first_anchor_idx
  WHERE r.replay_index=0 GROUP BY r.tree_id, r.db_idx, r.device_id, r.protected_interval_id
  UNION ALL
  SELECT r.tree_id, r.db_idx, r.device_id, 2*r.replay_index+1, 'replay', r.replay_index, 'R'||(r.replay_index+1),
         r.protected_interval_id, r.protected_interval_id, r.replay_unit_id, r.replay_unit_id,
         MIN(a.anchor_idx), MAX(a.anchor_idx), COUNT(a.anchor_idx), COALESCE(SUM(a.compute_us),0.0),
         COALESCE(SUM(a.comm_us),0.0), COALESCE(SUM(a.idle_us),0.0), COALESCE(SUM(a.total_us),0.0),
         COALESCE(SUM(a.aux_us),0.0)
  FROM replay r LEFT JOIN root_anchor a ON a.tree_id=r.tree_id AND a.db_idx=r.db_idx AND a.device_id=r.device_id
   AND a.anchor_idx BETWEEN r.first_anchor_idx AND r.last_anchor_idx
  GROUP BY r.tree_id, r.db_idx, r.device_id, r.protected_interval_id
  UNION ALL
  SELECT r.tree_id, r.db_idx, r.device_id, 2*r.replay_index+2, 'between_replays', r.replay_index,
         'U'||(r.replay_index+1), r.protected_interval_id, r.next_protected_interval_id, r.replay_unit_id,
         r.next_replay_unit_id, MIN(a.anchor_idx), MAX(a.anchor_idx), COUNT(a.anchor_idx),
         COALESCE(SUM(a.compute_us),0.0), COALESCE(SUM(a.comm_us),0.0), COALESCE(SUM(a.idle_us),0.0),
         COALESCE(SUM(a.total_us),0.0), COALESCE(SUM(a.aux_us),0.0)
  FROM replay r LEFT JOIN root_anchor a ON a.tree_id=r.tree_id AND a.db_idx=r.db_idx AND a.device_id=r.device_id
   AND a.anchor_idx>r.last_anchor_idx AND a.anchor_idx<r.next_first_anchor_idx
  WHERE r.next_first_anchor_idx IS NOT NULL GROUP BY r.tree_id, r.db_idx, r.device_id, r.protected_interval_id
  UNION ALL
  SELECT r.tree_id, r.db_idx, r.device_id, 2*r.replay_count, 'open_boundary', 1, 'X2', r.protected_interval_id, NULL,
         r.replay_unit_id, NULL, MIN(a.anchor_idx), MAX(a.anchor_idx), COUNT(a.anchor_idx),
         COALESCE(SUM(a.compute_us),0.0), COALESCE(SUM(a.comm_us),0.0), COALESCE(SUM(a.idle_us),0.0),
         COALESCE(SUM(a.total_us),0.0), COALESCE(SUM(a.aux_us),0.0)
  FROM replay r LEFT JOIN root_anchor a ON a.tree_id=r.tree_id AND a.db_idx=r.db_idx AND a.device_id=r.device_id
   AND a.anchor_idx>r.last_anchor_idx
  WHERE r.replay_index=r.replay_count-1 GROUP BY r.tree_id, r.db_idx, r.device_id, r.protected_interval_id)
SELECT printf('db%06d:d%06d:%s:replay-partition:%06d',db_idx,device_id,tree_id,segment_order) AS partition_id,
       tree_id, db_idx, device_id, segment_order, coordinate_kind, coordinate_index, segment_label,
       'supported' AS support_state, left_protected_interval_id, right_protected_interval_id, left_replay_unit_id,
       right_replay_unit_id, first_anchor_idx, last_anchor_idx, anchor_count, compute_us, comm_us, idle_us, total_us,
       aux_us
FROM segments)sql";

// The support status as a plain statement: every interval of the tree's
// device LEFT JOINs the tree's distinct root-body anchors for its bounds.
constexpr const char* kOracleStatus = R"sql(
WITH tree_anchor AS (
  SELECT DISTINCT t.tree_id, t.db_idx, t.device_id, na.anchor_id, a.anchor_idx
  FROM quillmoth_semantic_tree t
  JOIN quillmoth_tree_node_anchor na ON na.node_id=t.root_node_id AND na.db_idx=t.db_idx AND na.device_id=t.device_id
   AND na.coverage_kind='body'
  JOIN quillmoth_anchor a ON a.anchor_id=na.anchor_id AND a.db_idx=na.db_idx AND a.device_id=na.device_id
  WHERE t.tree_kind='semantic'),
interval_base AS (
  SELECT t.tree_id, t.db_idx, t.device_id, p.protected_interval_id, p.replay_unit_id, p.support_state,
         fa.anchor_idx AS first_anchor_idx, la.anchor_idx AS last_anchor_idx
  FROM quillmoth_semantic_tree t
  LEFT JOIN quillmoth_protected_interval p ON p.db_idx=t.db_idx AND p.device_id=t.device_id
   AND p.kind='graph_replay_unit'
  LEFT JOIN tree_anchor fa ON fa.tree_id=t.tree_id AND fa.db_idx=t.db_idx AND fa.device_id=t.device_id
   AND fa.anchor_id=p.first_anchor_id
  LEFT JOIN tree_anchor la ON la.tree_id=t.tree_id AND la.db_idx=t.db_idx AND la.device_id=t.device_id
   AND la.anchor_id=p.last_anchor_id
  WHERE t.tree_kind='semantic'),
ordered AS (
  SELECT *, LEAD(first_anchor_idx) OVER (PARTITION BY tree_id,db_idx,device_id
                                         ORDER BY first_anchor_idx,protected_interval_id) AS next_first_anchor_idx
  FROM interval_base),
summary AS (
  SELECT tree_id, db_idx, device_id, COUNT(protected_interval_id) AS replay_interval_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL AND support_state='supported' THEN 1 ELSE 0 END)
           AS exact_replay_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL AND support_state<>'supported' THEN 1 ELSE 0 END)
           AS unsupported_interval_count,
         SUM(CASE WHEN protected_interval_id IS NOT NULL AND (first_anchor_idx IS NULL OR last_anchor_idx IS NULL
                   OR first_anchor_idx>last_anchor_idx) THEN 1 ELSE 0 END) AS invalid_bound_count,
         SUM(CASE WHEN next_first_anchor_idx IS NOT NULL AND last_anchor_idx>=next_first_anchor_idx THEN 1 ELSE 0 END)
           AS overlap_count
  FROM ordered GROUP BY tree_id, db_idx, device_id)
SELECT tree_id, db_idx, device_id, replay_interval_count, exact_replay_count, unsupported_interval_count,
       invalid_bound_count, overlap_count FROM summary)sql";

// A replay interval given by the anchor_idx of its first and last anchor. Any support_state other
// than "supported" makes the status view report non_exact_protected_interval.
struct Interval {
  int first;
  int last;
  const char* support_state = "supported";
};

// One semantic tree "native-report-tree" on device 3 of database 0 whose
// root body holds anchors at the given positions; `outside` anchors exist
// but are not in the root body.
struct TreeFixture {
  // Anchor positions placed on the root as body placements, in list order; a repeated position
  // gives a separate placement and is counted again.
  std::vector<int> root_body;
  // Anchors inserted into quillmoth_anchor without any placement, so an interval bound on one
  // exists but lies outside the root body.
  std::vector<int> outside;
  std::vector<Interval> intervals;
};

// The anchor id, event id and step_idx all derive from idx. For example, anchor_sql(3) inserts
// "anchor-3" with anchor_idx 3 in database 0 on device 3, and placements and intervals refer to it
// by that id.
std::string anchor_sql(int idx, int device = 3) {
  const std::string i = std::to_string(idx);
  return "INSERT INTO quillmoth_anchor(anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx) VALUES('anchor-" +
         i + "', 0, " + std::to_string(device) + ", " + i + ", 'event-" + i + "', " + i + ");\n";
}

// Inserts the semantic tree, its root viz node, and one body placement per root_body entry with
// placement orders 0, 1, 2, .... The cost value read back as total_us is idx + 0.75, so anchor 2
// contributes 2.75.
std::string tree_sql(const TreeFixture& tree, const std::string& tree_id = "native-report-tree",
                     const std::string& root = "node-root", int device = 3) {
  const std::string d = std::to_string(device);
  std::string sql =
      "INSERT INTO quillmoth_semantic_tree(tree_id, db_idx, device_id, view_name, tree_kind, root_node_id) VALUES('" +
      tree_id + "', 0, " + d + ", 'main', 'semantic', '" + root + "');\n"
      "INSERT INTO quillmoth_viz_node(node_id, db_idx, device_id, view_name, local_node_id) VALUES('" + root +
      "', 0, " + d + ", 'main', 'root');\n";
  int order = 0;
  for (const int idx : tree.root_body) {
    const std::string i = std::to_string(idx);
    sql += "INSERT INTO quillmoth_viz_node_anchor VALUES('" + root + "', 'anchor-" + i + "', 0, " + d +
           ", 'main', 0, " + std::to_string(order++) + ", 'body', NULL, " + i + ".0, 0.5, 0.25, " + i +
           ".75, 0.0, 0.0, 0.125);\n";
  }
  return sql;
}

// Ids count up from first_id in list order, so list order rather than anchor order decides
// "protected-interval-k" and "replay-unit-k". Every row is a graph_replay_unit interval.
std::string intervals_sql(const std::vector<Interval>& intervals, int device = 3, int first_id = 0) {
  std::string sql;
  int k = first_id;
  for (const Interval& interval : intervals) {
    const std::string id = std::to_string(k++);
    sql += "INSERT INTO quillmoth_protected_interval VALUES('protected-interval-" + id + "', 0, " +
           std::to_string(device) + ", 'graph_replay_unit', 'exact', 'anchor-" + std::to_string(interval.first) +
           "', 'anchor-" + std::to_string(interval.last) + "', 'replay-unit-" + id + "', 0, 0, 0, '" +
           interval.support_state + "', 'fixture');\n";
  }
  return sql;
}

// build always writes the same file name in the fixture's temp dir, so tests that loop over cases
// remove the file after each case and the next build starts from a new file.
class ExactReplayPartitionTest : public ::testing::Test {
 protected:
  std::string build(const TreeFixture& tree) {
    const std::string path = dir_.file("partition.db");
    testing::create_catalog_input_tables(path);
    std::string sql = tree_sql(tree);
    // Root-body and outside anchors both get anchor rows; only root_body entries also received
    // placements in tree_sql.
    for (const int idx : tree.root_body) sql += anchor_sql(idx);
    for (const int idx : tree.outside) sql += anchor_sql(idx);
    sql += intervals_sql(tree.intervals);
    testing::exec_fixture_sql(path, sql);
    // The views are created only after all fixture rows are written, and this connection closes
    // when build returns, before the caller queries the file.
    const SqliteConnection db = open_augmented_db(path);
    create_exact_replay_partition_views(db);
    return path;
  }

  testing::TempDir dir_;
};

// Each segment as label:order:anchor_count, in segment order.
std::vector<std::string> segments(const std::string& path) {
  // Each row reads like "R1:1:2": replay 1 at segment order 1, holding two anchors.
  return query_rows(path,
                    "SELECT segment_label || ':' || segment_order || ':' || anchor_count FROM "
                    "quillmoth_v_exact_replay_partition ORDER BY tree_id, segment_order");
}

std::vector<std::string> status(const std::string& path) {
  // Columns come back joined by "|", as the expected strings show; the status counts are compared
  // separately in expect_oracle_rows.
  return query_rows(path, "SELECT support_state, reason_code FROM quillmoth_v_exact_replay_partition_status");
}

// Both sides are sorted alike, so only content can differ. reason_code is not produced by the
// oracle, so it is checked by the status cases instead.
void expect_oracle_rows(const std::string& path) {
  const std::string order = " ORDER BY tree_id, segment_order";
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_v_exact_replay_partition" + order),
            query_rows(path, "SELECT * FROM (" + std::string(kOraclePartition) + ")" + order));
  EXPECT_EQ(query_rows(path,
                       "SELECT tree_id, db_idx, device_id, replay_interval_count, exact_replay_count, "
                       "unsupported_interval_count, invalid_bound_count, overlap_count FROM "
                       "quillmoth_v_exact_replay_partition_status ORDER BY tree_id"),
            query_rows(path, "SELECT * FROM (" + std::string(kOracleStatus) + ") ORDER BY tree_id"));
}

TEST_F(ExactReplayPartitionTest, TreesAreSupportedOnlyWithOrderedDisjointExactReplaysInsideTheirRootBody) {
  struct Case {
    const char* what;
    TreeFixture tree;
    const char* status;
  };
  // "a bound in no anchor at all" refers to anchor-7, which has no row, so its index is NULL. The
  // last case has an overlap ([1,3] against [2,9]) and a bound outside the body (9), yet reports
  // non_exact_protected_interval, so an unsupported interval takes precedence over both.
  const std::vector<Case> cases = {
      {"no interval on the device", {{0, 1, 2}, {}, {}}, "unsupported|no_exact_replays"},
      {"one exact replay", {{0, 1, 2, 3}, {}, {{1, 2}}}, "supported|ordered_disjoint_exact_replays"},
      {"overlapping ranges", {{0, 1, 2, 3, 4}, {}, {{1, 3}, {2, 4}}}, "unsupported|overlapping_replay_intervals"},
      {"a bound outside the root body", {{0, 1, 2}, {9}, {{1, 9}}}, "unsupported|invalid_anchor_bounds"},
      {"a bound in no anchor at all", {{0, 1, 2}, {}, {{1, 7}}}, "unsupported|invalid_anchor_bounds"},
      {"first after last", {{0, 1, 2}, {}, {{2, 1}}}, "unsupported|invalid_anchor_bounds"},
      {"an unsupported interval wins over bounds and overlap",
       {{0, 1, 2, 3, 4}, {9}, {{1, 3}, {2, 9}, {4, 4, "typed_open"}}},
       "unsupported|non_exact_protected_interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = build(c.tree);
    EXPECT_EQ(status(path), std::vector<std::string>{c.status});
    // An unsupported tree gets no segments at all, not even empty X1 and X2 rows.
    if (std::string(c.status).starts_with("unsupported")) {
      EXPECT_TRUE(segments(path).empty());
    }
    expect_oracle_rows(path);
    std::filesystem::remove(path);
  }
}

TEST_F(ExactReplayPartitionTest, SegmentsCutTheRootBodyAtEachReplay) {
  struct Case {
    const char* what;
    TreeFixture tree;
    std::vector<std::string> segments;
  };
  // Segment order is 0 for X1, 2k+1 for replay k (0-based, ranked by first anchor), 2k+2 for the
  // gap after it, and 2n for X2. With three replays that gives orders 0 to 6. Over anchors 0..8
  // with replays [1,2], [4,4] and [6,7], the counts are X1 {0}, U1 {3}, U2 {5} and X2 {8}, one
  // anchor each.
  const std::vector<Case> cases = {
      {"one replay: X1, R1, X2", {{0, 1, 2, 3}, {}, {{1, 2}}}, {"X1:0:1", "R1:1:2", "X2:2:1"}},
      {"a replay at each end leaves empty open boundaries", {{0, 1, 2}, {}, {{0, 0}, {2, 2}}},
       {"X1:0:0", "R1:1:1", "U1:2:1", "R2:3:1", "X2:4:0"}},
      {"three replays give seven segments", {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {{1, 2}, {4, 4}, {6, 7}}},
       {"X1:0:1", "R1:1:2", "U1:2:1", "R2:3:1", "U2:4:1", "R3:5:2", "X2:6:1"}},
      {"adjacent replays keep an empty gap", {{0, 1, 2, 3}, {}, {{0, 1}, {2, 3}}},
       {"X1:0:0", "R1:1:2", "U1:2:0", "R2:3:2", "X2:4:0"}},
      {"intervals listed out of anchor order", {{0, 1, 2, 3, 4}, {}, {{3, 4}, {0, 1}}},
       {"X1:0:0", "R1:1:2", "U1:2:1", "R2:3:2", "X2:4:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = build(c.tree);
    // In the out-of-order case, protected-interval-1 covers [0,1] and so becomes R1, because
    // replays are ranked by first anchor, not by id.
    EXPECT_EQ(segments(path), c.segments);
    expect_oracle_rows(path);
    std::filesystem::remove(path);
  }
}

TEST_F(ExactReplayPartitionTest, SegmentRowsCarryIdentityBoundsAndCosts) {
  // Adjacent replays [0,1] and [2,3] over anchors 0..3 leave X1, U1 and X2 with no anchors.
  const std::string path = build({{0, 1, 2, 3}, {}, {{0, 1}, {2, 3}}});
  // Empty segments keep a NULL first_anchor_idx but a real 0.0 cost, because the sums fall back to
  // 0.0. R1 totals 0.75 + 1.75 = 2.5 and R2 totals 2.75 + 3.75 = 6.5. The partition_id zero-pads
  // db, device and segment order to six digits, and an open boundary's missing outer interval
  // shows as "-".
  EXPECT_EQ(query_rows(path,
                       "SELECT partition_id, coordinate_kind, coordinate_index, support_state, "
                       "ifnull(left_protected_interval_id, '-'), ifnull(right_replay_unit_id, '-'), "
                       "typeof(first_anchor_idx), typeof(compute_us), total_us FROM quillmoth_v_exact_replay_partition "
                       "ORDER BY segment_order"),
            (std::vector<std::string>{
                "db000000:d000003:native-report-tree:replay-partition:000000|open_boundary|0|supported|-|"
                "replay-unit-0|null|real|0.0",
                "db000000:d000003:native-report-tree:replay-partition:000001|replay|0|supported|protected-interval-0|"
                "replay-unit-0|integer|real|2.5",
                "db000000:d000003:native-report-tree:replay-partition:000002|between_replays|0|supported|"
                "protected-interval-0|replay-unit-1|null|real|0.0",
                "db000000:d000003:native-report-tree:replay-partition:000003|replay|1|supported|protected-interval-1|"
                "replay-unit-1|integer|real|6.5",
                "db000000:d000003:native-report-tree:replay-partition:000004|open_boundary|1|supported|"
                "protected-interval-1|-|null|real|0.0"}));
}

TEST_F(ExactReplayPartitionTest, TreesOnOneDeviceArePartitionedApartAndMatchThePlainStatement) {
  const std::string path = dir_.file("two_trees.db");
  testing::create_catalog_input_tables(path);
  std::string sql = tree_sql({{0, 1, 2, 3, 4, 5}, {}, {}}, "tree-a", "node-a");
  // The second tree's root body lists anchor 3 twice (two occurrences), so
  // it counts twice, and leaves anchor 2 out.
  sql += tree_sql({{0, 1, 3, 3, 4, 5}, {}, {}}, "tree-b", "node-b");
  for (int idx = 0; idx < 6; ++idx) sql += anchor_sql(idx);
  // Both trees sit on device 3 and share these two intervals; each tree is partitioned against
  // every interval of its device.
  sql += intervals_sql({{1, 1}, {3, 4}});
  testing::exec_fixture_sql(path, sql);
  {
    const SqliteConnection db = open_augmented_db(path);
    create_exact_replay_partition_views(db);
  }
  // tree-a gives U1 = {2} and R2 = {3,4}. tree-b lacks anchor 2, so its U1 is empty, and its R2
  // counts 3, 3 and 4, three anchors.
  EXPECT_EQ(segments(path), (std::vector<std::string>{"X1:0:1", "R1:1:1", "U1:2:1", "R2:3:2", "X2:4:1", "X1:0:1",
                                                      "R1:1:1", "U1:2:0", "R2:3:3", "X2:4:1"}));
  expect_oracle_rows(path);
}

// A tree's partition reads only its root's body placements and the exact
// replay intervals of its own device: the root's own ('self') placement of an
// anchor, a user window over another anchor, and a second device holding a
// tree and root of the same ids with its own anchors and replay, change
// nothing in it.
TEST_F(ExactReplayPartitionTest, OnlyTheRootBodyAndTheReplaysOfTheTreesDeviceArePartitioned) {
  const std::string path = dir_.file("other_rows.db");
  testing::create_catalog_input_tables(path);
  std::string sql = tree_sql({{0, 1, 2, 3}, {}, {}}) + intervals_sql({{1, 2}});
  for (int idx = 0; idx < 4; ++idx) sql += anchor_sql(idx);
  // Neither the self placement of anchor 3 nor the user_window interval over anchor 0 changes the
  // rows below.
  sql += "INSERT INTO quillmoth_viz_node_anchor VALUES('node-root', 'anchor-3', 0, 3, 'main', 1, 0, 'self', NULL, "
         "3.0, 0.5, 0.25, 3.75, 0.0, 0.0, 0.125);\n"
         "INSERT INTO quillmoth_protected_interval VALUES('protected-interval-window', 0, 3, 'user_window', "
         "'exact', 'anchor-0', 'anchor-0', NULL, 0, 0, 0, 'supported', 'fixture');\n";
  // Device 4 reuses the tree and root ids; its interval starts at id 1 so interval ids stay
  // distinct across devices.
  sql += tree_sql({{40, 41, 42, 43, 44, 45}, {}, {}}, "native-report-tree", "node-root", 4) +
         intervals_sql({{41, 41}}, 4, 1);
  for (int idx = 40; idx < 46; ++idx) sql += anchor_sql(idx, 4);
  testing::exec_fixture_sql(path, sql);
  {
    const SqliteConnection db = open_augmented_db(path);
    create_exact_replay_partition_views(db);
  }
  // On device 3, X1 is anchor 0 with 0.75 and R1 is anchors 1 and 2 with 1.75 + 2.75 = 4.5. On
  // device 4, X1 is anchor 40 and R1 is anchor 41.
  EXPECT_EQ(query_rows(path, "SELECT device_id, segment_label, anchor_count, ifnull(first_anchor_idx, '-'), "
                             "ifnull(last_anchor_idx, '-'), total_us, right_protected_interval_id "
                             "FROM quillmoth_v_exact_replay_partition WHERE segment_label <> 'X2' "
                             "ORDER BY device_id, segment_order"),
            (std::vector<std::string>{"3|X1|1|0|0|0.75|protected-interval-0", "3|R1|2|1|2|4.5|protected-interval-0",
                                      "4|X1|1|40|40|40.75|protected-interval-1",
                                      "4|R1|1|41|41|41.75|protected-interval-1"}));
  // On device 3, X2 is anchor 3 counted once despite its extra self placement. On device 4, X2 is
  // anchors 42 to 45, totalling 42.75 + 43.75 + 44.75 + 45.75 = 177.0.
  EXPECT_EQ(query_rows(path, "SELECT device_id, anchor_count, first_anchor_idx, last_anchor_idx, total_us "
                             "FROM quillmoth_v_exact_replay_partition WHERE segment_label = 'X2' ORDER BY device_id"),
            (std::vector<std::string>{"3|1|3|3|3.75", "4|4|42|45|177.0"}));
  expect_oracle_rows(path);
}

}  // namespace
}  // namespace quillmoth
