/*
 * Checks the replay-annotated timeline views that materialize_annotated_timeline_views creates in
 * a copy of the replay_annotated_timeline fixture database. Each test opens a fresh TimelineDb,
 * may insert or drop rows, runs the materializer and reads the views back through query_rows,
 * which returns each row as one string with its cells joined by '|'. The tests cover four things:
 * a golden text of all four views, equality with hand-written pairwise SQL oracles, the absence of
 * per-row scans in the query plans, and which view groups survive when a source table is missing.
 * The last test covers the message of a failed script.
 */
#include "evidence_roles/annotated_timeline_views.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// The fixture's timelines, replays and decisions, opened for writing.
struct TimelineDb {
  // Members are initialized in declaration order, and path is computed from dir while the
  // connection opens path, so dir must come first and connection last.
  testing::TempDir dir;
  std::string path = testing::fixture_db(dir, "replay_annotated_timeline");
  // Opened for writing and creating because the tests insert rows, drop tables and let the
  // materializer create views in this database.
  SqliteConnection connection{path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "timeline fixture",
                              "open failed"};
  // A borrowed handle for the sqlite3 helpers; it is valid only while this TimelineDb and its
  // connection live.
  sqlite3* db() const { return connection.handle(); }
};

// A view's column names, then its rows in the order given.
std::string view_text(sqlite3* db, const std::string& view, const std::string& order) {
  // The text is "# <view>", a newline, the '|'-joined column names, then one line per row. For a
  // view with columns a and b holding (1, 2), the result is "# v\na|b\n1|2\n".
  std::string text = "# " + view;
  // The first column name is preceded by the newline that ends the header and each later one by
  // '|', so no trailing separator is left to trim.
  const char* separator = "\n";
  for (const std::string& name : query_rows(db, "SELECT name FROM pragma_table_info('" + view + "') ORDER BY cid")) {
    text += separator + name;
    separator = "|";
  }
  text += "\n";
  // The order string is spliced into the SQL unchanged; it must give a total order so the golden
  // text does not depend on the scan order SQLite picks.
  for (const std::string& row : query_rows(db, "SELECT * FROM " + view + " ORDER BY " + order)) text += row + "\n";
  return text;
}

// All four views are concatenated into one text, so any change to their columns, rows or order
// shows up as a single golden difference.
TEST(ReplayAnnotatedTimelineViews, ViewsOfTheFixtureMatchTheGolden) {
  TimelineDb out;
  materialize_annotated_timeline_views(out.connection);
  const std::string actual =
      view_text(out.db(), "quillmoth_v_replay_region_annotation_status", "db_idx, device_id") +
      view_text(out.db(), "quillmoth_v_annotated_anchor_timeline", "db_idx, device_id, anchor_idx") +
      view_text(out.db(), "quillmoth_v_flattened_execution_timeline", "db_idx, device_id, timeline_order") +
      view_text(out.db(), "quillmoth_v_replay_position_realization_member", "launch_id, observed_order");
  EXPECT_EQ(actual, testing::golden_text("tests/evidence_roles/golden/replay_annotated_timeline.txt", actual));
}

// Two exact regions of one device overlap when the second starts at or
// before the first one's last anchor; one sharing an anchor with the other
// makes the device unsupported as much as a longer overlap.
TEST(ReplayAnnotatedTimelineViews, RegionsSharingAnAnchorOverlap) {
  // second_first_anchor and second_start_ns are always given as a pair, with the start equal to
  // that anchor's start time (20 for anchor-31, 40 for anchor-32). Because of this, the mismatch
  // column stays 0 and the cases differ only in overlap.
  struct Case {
    const char* shows;
    const char* second_first_anchor;
    int second_start_ns;
    const char* status;
  };
  // Status cells are supported regions, invalid bounds, time mismatches, overlaps, state and
  // reason. Region 30 spans anchors 30 to 31 (0 to 30 ns). Starting region 31 at anchor-31 (20 ns)
  // counts 1 overlap and makes device 3 unsupported. Starting it at anchor-32 (40 ns) counts 0
  // overlaps and keeps both regions supported.
  const Case cases[] = {
      {"the second region starts at the first one's last anchor", "anchor-31", 20,
       "2|0|0|1|unsupported|overlapping_replay_regions"},
      {"the second region starts at the anchor after it", "anchor-32", 40,
       "2|0|0|0|supported|ordered_disjoint_exact_replay_regions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A fresh database per case, so the rows of the first case cannot turn the second one's device
    // into an overlap.
    TimelineDb out;
    // Device 3 gets four back-to-back anchors at 0-10, 20-30, 40-50 and 60-70 ns, and two
    // supported exact intervals built on them.
    exec_sqlite(out.db(),
                "INSERT INTO quillmoth_anchor VALUES "
                "('anchor-30', 0, 3, 0, 'event-30', 0, 'graph', 'graph_launch', 'graph', 'graph', 0, 10, 0.01), "
                "('anchor-31', 0, 3, 1, 'event-31', 1, 'graph', 'graph_launch', 'graph', 'graph', 20, 30, 0.01), "
                "('anchor-32', 0, 3, 2, 'event-32', 2, 'graph', 'graph_launch', 'graph', 'graph', 40, 50, 0.01), "
                "('anchor-33', 0, 3, 3, 'event-33', 3, 'graph', 'graph_launch', 'graph', 'graph', 60, 70, 0.01);"
                "INSERT INTO quillmoth_protected_interval VALUES "
                "('protected-interval-30', 0, 3, 'graph_replay_unit', 'no_cross_boundary', 'anchor-30', 'anchor-31', "
                "'replay-unit-30', 3, 0, 30, 'supported', 'exact_replay_unit'), "
                "('protected-interval-31', 0, 3, 'graph_replay_unit', 'no_cross_boundary', '" +
                    std::string(c.second_first_anchor) + "', 'anchor-33', 'replay-unit-31', 3, " +
                    std::to_string(c.second_start_ns) + ", 70, 'supported', 'exact_replay_unit')",
                "device 3: ");
    // Materialized after the inserts so the status view is read over the new rows.
    materialize_annotated_timeline_views(out.connection);
    // Filtering on device 3 keeps the fixture's own devices out of the expected single row.
    EXPECT_EQ(query_rows(out.db(), "SELECT supported_region_count, invalid_bound_count, boundary_time_mismatch_count, "
                                   "overlap_count, support_state, reason_code "
                                   "FROM quillmoth_v_replay_region_annotation_status WHERE device_id = 3"),
              std::vector<std::string>{c.status});
  }
}

// The anchors' regions found by comparing every anchor with every exact
// region of its device, and their launches grouped per anchor.
constexpr const char* kAnnotatedAnchorOracle = R"sql(
WITH exact_regions AS (
  SELECT i.protected_interval_id, i.db_idx, i.device_id, i.replay_unit_id, i.start_ns, i.end_ns,
         fa.anchor_idx AS first_idx, la.anchor_idx AS last_idx
  FROM quillmoth_protected_interval i
  JOIN quillmoth_anchor fa ON fa.anchor_id = i.first_anchor_id AND fa.db_idx = i.db_idx AND fa.device_id = i.device_id
  JOIN quillmoth_anchor la ON la.anchor_id = i.last_anchor_id AND la.db_idx = i.db_idx AND la.device_id = i.device_id
  WHERE i.kind = 'graph_replay_unit' AND i.support_state = 'supported'),
positions AS (
  SELECT anchor_id, db_idx, device_id, COUNT(*) AS n,
         CASE WHEN COUNT(*) = 1 THEN MIN(launch_id) END AS launch_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(graph_provider) END AS graph_provider,
         CASE WHEN COUNT(*) = 1 THEN MIN(replay_unit_id) END AS replay_unit_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(graph_template_id) END AS graph_template_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(graph_launch_occurrence_id) END AS graph_launch_occurrence_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(replay_body_template_id) END AS replay_body_template_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(body_id) END AS body_id,
         CASE WHEN COUNT(*) = 1 THEN MIN(member_order) END AS member_order,
         CASE WHEN COUNT(*) = 1 THEN MIN(slot_order) END AS slot_order,
         CASE WHEN COUNT(*) = 1 THEN MIN(match_policy) END AS match_policy,
         CASE WHEN COUNT(*) = 1 THEN MIN(association_policy) END AS association_policy,
         CASE WHEN COUNT(*) = 1 THEN MIN(evidence_level) END AS evidence_level
  FROM quillmoth_graph_launch WHERE anchor_id IS NOT NULL GROUP BY anchor_id, db_idx, device_id)
SELECT a.anchor_id, a.db_idx, a.device_id, a.anchor_idx, a.event_id, a.step_idx, a.symbol, a.role, a.label, a.family,
       e.source_table, e.source_key, e.stream_id, e.category, e.semantic_role, e.task_type,
       a.start_ns, a.end_ns, a.dur_us, st.support_state, st.reason_code, st.replay_region_count,
       CASE WHEN st.support_state = 'supported' AND r.protected_interval_id IS NOT NULL THEN 'inside_exact_replay'
            WHEN st.support_state = 'supported' THEN 'outside_exact_replay'
            WHEN st.support_state = 'unavailable' THEN 'unavailable' ELSE 'unsupported' END,
       r.protected_interval_id, r.replay_unit_id, r.start_ns, r.end_ns, r.first_idx, r.last_idx,
       a.anchor_idx - r.first_idx, COALESCE(p.n, 0),
       CASE WHEN p.n = 1 THEN 'exact_position' WHEN p.n > 1 THEN 'ambiguous_position_anchor' ELSE 'not_position' END,
       p.launch_id, p.graph_provider, p.replay_unit_id, p.graph_template_id, p.graph_launch_occurrence_id,
       p.replay_body_template_id, p.body_id, p.member_order, p.slot_order, p.match_policy, p.association_policy,
       p.evidence_level, 'one_mainline_anchor', 'region_highlight_not_event_ownership', 'anchor_order_not_dependency'
FROM quillmoth_anchor a
JOIN quillmoth_v_replay_region_annotation_status st ON st.db_idx = a.db_idx AND st.device_id = a.device_id
LEFT JOIN exact_regions r ON st.support_state = 'supported' AND r.db_idx = a.db_idx AND r.device_id = a.device_id
  AND a.anchor_idx BETWEEN r.first_idx AND r.last_idx
LEFT JOIN quillmoth_event e ON e.event_id = a.event_id AND e.db_idx = a.db_idx AND e.device_id = a.device_id
LEFT JOIN positions p ON p.anchor_id = a.anchor_id AND p.db_idx = a.db_idx AND p.device_id = a.device_id
ORDER BY a.db_idx, a.device_id, a.anchor_idx
)sql";

// Each cost member's predecessors counted and searched one member at a time.
constexpr const char* kRealizationOracle = R"sql(
SELECT c.member_id, c.launch_id,
       (SELECT COUNT(*) FROM quillmoth_replay_cost_member p
        WHERE p.launch_id = c.launch_id AND p.db_idx = c.db_idx AND p.device_id = c.device_id
          AND (p.start_ns, p.end_ns, p.lane_ordinal, p.task_ordinal, p.member_id)
              < (c.start_ns, c.end_ns, c.lane_ordinal, c.task_ordinal, c.member_id)),
       (SELECT p.member_id FROM quillmoth_replay_cost_member p
        WHERE p.launch_id = c.launch_id AND p.db_idx = c.db_idx AND p.device_id = c.device_id
          AND (p.start_ns, p.end_ns, p.lane_ordinal, p.task_ordinal, p.member_id)
              < (c.start_ns, c.end_ns, c.lane_ordinal, c.task_ordinal, c.member_id)
        ORDER BY p.start_ns DESC, p.end_ns DESC, p.lane_ordinal DESC, p.task_ordinal DESC, p.member_id DESC LIMIT 1),
       (SELECT p.end_ns FROM quillmoth_replay_cost_member p
        WHERE p.launch_id = c.launch_id AND p.db_idx = c.db_idx AND p.device_id = c.device_id
          AND (p.start_ns, p.end_ns, p.lane_ordinal, p.task_ordinal, p.member_id)
              < (c.start_ns, c.end_ns, c.lane_ordinal, c.task_ordinal, c.member_id)
        ORDER BY p.start_ns DESC, p.end_ns DESC, p.lane_ordinal DESC, p.task_ordinal DESC, p.member_id DESC LIMIT 1)
FROM quillmoth_replay_cost_member c
JOIN quillmoth_graph_launch l ON l.launch_id = c.launch_id AND l.db_idx = c.db_idx AND l.device_id = c.device_id
JOIN quillmoth_graph_body_member b
  ON b.launch_id = c.launch_id AND b.member_id = c.member_id AND b.db_idx = c.db_idx AND b.device_id = c.device_id
ORDER BY c.launch_id, c.member_id
)sql";

// Each view is compared with an oracle that computes the same rows naively: every anchor against
// every region, and every member against all earlier members. The views must reach the same result
// with ordered passes.
TEST(ReplayAnnotatedTimelineViews, OrderedPassesEqualTheirPairwiseOracles) {
  TimelineDb out;
  materialize_annotated_timeline_views(out.connection);
  const std::vector<std::string> annotated =
      query_rows(out.db(), "SELECT * FROM quillmoth_v_annotated_anchor_timeline ORDER BY db_idx, device_id, anchor_idx");
  EXPECT_EQ(annotated, query_rows(out.db(), kAnnotatedAnchorOracle));
  // Row counts pinned to the fixture (12 anchors, 6 members) so that two empty results cannot pass
  // as equal.
  EXPECT_EQ(annotated.size(), 12u);
  const std::vector<std::string> realized =
      query_rows(out.db(), "SELECT member_id, launch_id, observed_order, previous_member_id, previous_member_end_ns "
                           "FROM quillmoth_v_replay_position_realization_member ORDER BY launch_id, member_id");
  EXPECT_EQ(realized, query_rows(out.db(), kRealizationOracle));
  EXPECT_EQ(realized.size(), 6u);
}

// The body member and cost member rows of one kernel of `launch` on device
// `device`, running from `start_ns` to `end_ns`.
std::string realized_member_sql(const std::string& member, const std::string& launch, int device, int task_ordinal,
                                int start_ns, int end_ns) {
  // Both INSERTs share the member and launch keys, so the cost row joins its body member row. The
  // event id is "event-" plus the member, and the cost duration is end minus start, for example 28
  // - 25 = 3 for member-a.
  const std::string keys = "'" + member + "', '" + launch + "'";
  const std::string span = std::to_string(start_ns) + ", " + std::to_string(end_ns);
  const std::string event = "'event-" + member + "'";
  return "INSERT INTO quillmoth_graph_body_member (member_id, launch_id, db_idx, device_id, graph_provider, "
         "graph_event_id, replay_unit_id, graph_template_id, graph_launch_occurrence_id, body_id, "
         "replay_body_template_id, member_order, lane_ordinal, task_ordinal, kind, event_id, task_id, start_ns, "
         "end_ns, evidence_level) VALUES (" + keys + ", 0, " + std::to_string(device) +
         ", 'ascend_aclgraph', 'event-g', 0, 0, 0, 0, 0, 0, 0, " + std::to_string(task_ordinal) + ", 'kernel', " +
         event + ", 0, " + span + ", 'exact');\n"
         "INSERT INTO quillmoth_replay_cost_member VALUES (" + keys + ", 'replay-cost-unit-9', 0, " +
         std::to_string(device) + ", 0, 'body', 0, 0, 0, 0, 0, " + std::to_string(task_ordinal) + ", 'kernel', " +
         event + ", 'gemm_a', 0, " + span + ", " + std::to_string(end_ns - start_ns) + ", 0, 0, 0, 0, 0);\n";
}

// Each member is placed against its launch's anchor span, and against the
// member before it; a launch whose anchor the profile does not hold keeps its
// members, their Position columns empty.
TEST(ReplayAnnotatedTimelineViews, RealizationMembersRelateToTheirLaunchAnchorAndPredecessor) {
  // graph-launch-7 has a NULL anchor_id, so its members have no position anchor: their anchor and
  // symbol read NULL and their interval relation reads unavailable. The relation of each member to
  // the member before it is still ordered.
  TimelineDb out;
  exec_sqlite(out.db(),
              "INSERT INTO quillmoth_graph_launch (launch_id, db_idx, device_id, graph_provider, graph_event_id, "
              "anchor_id, replay_unit_id, graph_template_id, graph_launch_occurrence_id, replay_body_template_id, "
              "body_id, member_order, evidence_level) VALUES "
              "('graph-launch-7', 0, 2, 'ascend_aclgraph', 'event-g', NULL, 6, 9, 17, 6, 27, 0, 'exact');\n" +
                  realized_member_sql("member-a", "graph-launch-7", 2, 0, 25, 28) +
                  realized_member_sql("member-b", "graph-launch-7", 2, 1, 30, 32) +
                  // After anchor-11's span (60 to 90) on device 1.
                  realized_member_sql("member-c", "graph-launch-6", 1, 1, 95, 99),
              "realized members: ");
  // member-c joins the fixture's graph-launch-6 after its existing member graph-body-member-6. It
  // is disjoint from anchor-11's span because it starts at 95, past 90, and it is after_previous
  // in observed order.
  materialize_annotated_timeline_views(out.connection);
  // quote() renders NULL as the bare word NULL and text in single quotes, so a missing anchor is
  // told apart from an empty string.
  EXPECT_EQ(query_rows(out.db(), "SELECT launch_id, member_id, quote(position_anchor_id), quote(position_symbol), "
                                 "interval_relation, observed_relation_to_previous "
                                 "FROM quillmoth_v_replay_position_realization_member "
                                 "WHERE launch_id IN ('graph-launch-6', 'graph-launch-7') ORDER BY launch_id, "
                                 "observed_order"),
            (std::vector<std::string>{
                "graph-launch-6|graph-body-member-6|'anchor-11'|'graph'|contained|first",
                "graph-launch-6|member-c|'anchor-11'|'graph'|disjoint|after_previous",
                "graph-launch-7|member-a|NULL|NULL|unavailable|first",
                "graph-launch-7|member-b|NULL|NULL|unavailable|after_previous"}));
}

// The loops of a query plan that scan a whole table or subquery once per row
// of an outer loop: every SCAN after the first loop of its level.
std::vector<std::string> per_row_scans(sqlite3* db, const std::string& query) {
  // Loops are counted per parent id of the plan. The first SCAN or SEARCH under a parent is its
  // outer loop, and any later SCAN under the same parent runs once per outer row.
  std::map<std::string, int> loops_by_parent;
  std::vector<std::string> scans;
  for (const std::string& row : query_rows(db, "EXPLAIN QUERY PLAN " + query)) {
    // EXPLAIN QUERY PLAN rows are id|parent|notused|detail; the parent is the text between the
    // first two '|' and the detail is everything after the third.
    const std::size_t first = row.find('|');
    const std::size_t second = row.find('|', first + 1);
    const std::string parent = row.substr(first + 1, second - first - 1);
    const std::string detail = row.substr(row.find('|', second + 1) + 1);
    // Only SCAN and SEARCH details are loops. Other detail rows are skipped and do not count
    // toward a parent's first loop.
    const bool scan = detail.rfind("SCAN ", 0) == 0;
    if (!scan && detail.rfind("SEARCH ", 0) != 0) continue;
    // Under one parent, "SCAN a" then "SEARCH b USING INDEX" reports nothing, while "SEARCH a"
    // then "SCAN b" reports "SCAN b". A first loop is never reported, even when it is a SCAN.
    if (loops_by_parent[parent]++ > 0 && scan) scans.push_back(detail);
  }
  return scans;
}

TEST(ReplayAnnotatedTimelineViews, PlansHaveNoPerRowScan) {
  TimelineDb out;
  materialize_annotated_timeline_views(out.connection);
  for (const char* view : {"quillmoth_v_replay_region_annotation_status", "quillmoth_v_annotated_anchor_timeline",
                           "quillmoth_v_flattened_execution_timeline",
                           "quillmoth_v_replay_position_realization_member"}) {
    // Both a count and a full select are planned, because SQLite can choose a different plan when
    // no columns are needed.
    for (const std::string& query : {"SELECT COUNT(*) FROM " + std::string(view), "SELECT * FROM " + std::string(view)}) {
      EXPECT_EQ(per_row_scans(out.db(), query), std::vector<std::string>{}) << query;
    }
  }
}

// View names sorted by name, which is the order the expected lists below are written in.
std::vector<std::string> timeline_views(sqlite3* db) {
  return query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
}

// Views of an earlier run are dropped once a table they read is gone.
TEST(ReplayAnnotatedTimelineViews, GroupsWithoutTheirTablesAreDropped) {
  // Each case materializes first and only then drops its table, so the expected list shows views
  // that a second run removed, not views that were never made.
  struct Case {
    const char* shows;
    const char* dropped_table;
    std::vector<std::string> views;
  };
  const std::vector<std::string> timeline_group = {"quillmoth_v_annotated_anchor_timeline",
                                                   "quillmoth_v_flattened_execution_timeline",
                                                   "quillmoth_v_replay_region_annotation_status"};
  std::vector<std::string> all = timeline_group;
  // The Position view is inserted at index 2, where it falls alphabetically ("replay_position"
  // before "replay_region").
  all.insert(all.begin() + 2, "quillmoth_v_replay_position_realization_member");
  const Case cases[] = {
      {"every table present keeps all four", nullptr, all},
      {"no cost members drops the Position view only", "quillmoth_replay_cost_member", timeline_group},
      {"no protected intervals drops the timeline group only", "quillmoth_protected_interval",
       {"quillmoth_v_replay_position_realization_member"}},
      {"no decisions drops the Position view only", "quillmoth_evidence_role_decision", timeline_group},
      {"no graph launches drops both groups", "quillmoth_graph_launch", {}},
  };
  for (const Case& c : cases) {
    TimelineDb out;
    materialize_annotated_timeline_views(out.connection);
    if (c.dropped_table != nullptr) {
      exec_sqlite(out.db(), std::string("DROP TABLE ") + c.dropped_table, "drop: ");
      // A second run over the damaged database is what must drop the group that reads the missing
      // table.
      materialize_annotated_timeline_views(out.connection);
    }
    EXPECT_EQ(timeline_views(out.db()), c.views) << c.shows;
  }
}

TEST(ReplayAnnotatedTimelineViews, AFailedScriptNamesItsStep) {
  TimelineDb out;
  // A table taking the view's name makes the materializer's drop of that view fail. The expected
  // message is the step's prefix followed by SQLite's own error for dropping a table as a view.
  exec_sqlite(out.db(), "CREATE TABLE quillmoth_v_annotated_anchor_timeline (x)", "setup: ");
  EXPECT_EQ(testing::message_of([&] { materialize_annotated_timeline_views(out.connection); }),
            "failed to materialize replay-annotated timeline views: use DROP TABLE to delete table "
            "quillmoth_v_annotated_anchor_timeline");
}

}  // namespace
}  // namespace quillmoth
