/*
 * Tests the graph replay row writers against a temporary SQLite file. Each test writes rows
 * through rewrite_table_family and reads them back with query_rows. The first test checks how each
 * column stores empty, negative and all-ones values. The second checks that a refused row throws a
 * message naming its row kind and leaves the rows the table already held. The last builds both
 * table families from a small replay profile, rewrites them twice, and checks that launches join
 * their members and replays join their envelopes by id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "replay/replay_test_profile.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "writers/graph_replay_writers.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Replaces the rows of one table with `rows`: the insert is prepared once, and the row writer is
// called for each row inside a single rewrite_table_family call.
template <class Row>
void write_rows(const std::string& path, const TableSchema& schema, const ColumnList<Row>& list,
                const std::vector<Row>& rows, void (*insert)(SidecarStatement&, const Row&)) {
  // The callback runs within the family rewrite, so a throw from any row leaves the table as it
  // was before the call, as the refused-row test checks.
  rewrite_table_family(path, {schema}, [&](sqlite3* db) {
    // One statement serves every row, so each call to `insert` must leave it ready for the next
    // bind.
    SidecarStatement statement(db, render_insert(list));
    for (const Row& row : rows) insert(statement, row);
  });
}

// Empty texts stay texts in the replay tables and are NULL where the launch
// tables mark them so; negative optional numbers are NULL, all-ones ids
// their unsigned value.
TEST(GraphReplayRowWriters, AbsentValuesAreStoredAsEachColumnSays) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  // step_idx 0xFFFFFFFF must read back as 4294967295, not -1. correlation_id, context_id and
  // graph_kind are left empty, and each must be stored as '' text.
  write_rows(path, cuda_graph_replay_table_schema(), graph_replay_columns(),
             {GraphReplayRow{.graph_event_id = "event-3", .graph_provider = "cuda", .event_id = "event-3",
                             .step_idx = 0xFFFFFFFFu, .raw_json = "{}"}},
             &insert_graph_replay_row);
  // The negative start_offset_us of -0.5 is kept as it is, unlike the negative optional integers
  // below, which become NULL.
  write_rows(path, cuda_graph_envelope_table_schema(), graph_envelope_columns(),
             {GraphEnvelopeRow{.envelope_id = "e", .graph_event_id = "event-3", .child_event_id = "event-4",
                               .relation = "contains", .start_offset_us = -0.5}},
             &insert_graph_envelope_row);
  write_rows(path, aclgraph_reconstruction_region_table_schema(), aclgraph_reconstruction_region_columns(),
             {AclGraphReconstructionRegionRow{.region_id = "r", .graph_provider = "cuda", .candidate_id = "c",
                                              .status = "s", .boundary_policy = "b", .order_policy = "o",
                                              .identity_policy = "i", .shape_policy = "h", .end_ns = -4}},
             &insert_aclgraph_reconstruction_region_row);
  // The first launch has slot_order -1 and an empty anchor_id and correlation_id, and all of these
  // read back as NULL. Its body_id of all ones reads back as 4294967295. The second launch's
  // correlation_id "0" is kept, and its unset match_policy stays empty text.
  write_rows(path, graph_launch_table_schema(), exact_graph_launch_columns(),
             {ExactGraphLaunchRow{.launch_id = "graph-launch-0", .graph_provider = "aclgraph",
                                  .graph_event_id = "event-1", .body_id = 0xFFFFFFFFu, .slot_order = -1,
                                  .match_policy = "unmatched", .association_policy = "none",
                                  .evidence_level = "exact_direct"},
              ExactGraphLaunchRow{.launch_id = "graph-launch-1", .anchor_id = "anchor-2", .slot_order = 0,
                                  .correlation_id = "0"}},
             &insert_exact_graph_launch_row);
  // slot_order -2 and original_graph_node_id -1 become NULL, while graph_node_id 0 is kept as 0.
  // The empty source_table stays text.
  write_rows(path, graph_body_member_table_schema(), exact_graph_body_member_columns(),
             {ExactGraphBodyMemberRow{.member_id = "m", .launch_id = "graph-launch-0", .slot_order = -2,
                                      .kind = "compute", .event_id = "event-5", .source_table = "",
                                      .graph_node_id = 0, .original_graph_node_id = -1}},
             &insert_exact_graph_body_member_row);

  // Each pair is a query and the rows it should return, with columns joined by '|' and NULL
  // printed as "NULL". An `x = ''` column gives 1 only when x is stored as empty text, because
  // comparing NULL gives NULL.
  const std::vector<std::pair<std::string, std::vector<std::string>>> checks = {
      {"SELECT step_idx, correlation_id = '', context_id = '', graph_kind = '' FROM quillmoth_cuda_graph_replay",
       {"4294967295|1|1|1"}},
      {"SELECT graph_correlation_id = '', start_offset_us FROM quillmoth_cuda_graph_envelope", {"1|-0.5"}},
      {"SELECT end_ns, raw_json = '' FROM quillmoth_aclgraph_reconstruction_region", {"-4|1"}},
      {"SELECT anchor_id, slot_order, correlation_id, body_id, match_policy FROM quillmoth_graph_launch ORDER BY rowid",
       {"NULL|NULL|NULL|4294967295|unmatched", "anchor-2|0|0|0|"}},
      {"SELECT slot_order, correlation_id, graph_node_id, original_graph_node_id, source_table = '' "
       "FROM quillmoth_graph_body_member",
       {"NULL|NULL|0|NULL|1"}},
  };
  // The SQL is streamed into a failure so that it shows which check failed.
  for (const auto& [sql, expected] : checks) EXPECT_EQ(query_rows(path, sql), expected) << sql;
}

// A row SQLite refuses names its row kind, and the family keeps the rows it
// held before.
TEST(GraphReplayRowWriters, ARefusedRowNamesItsKindAndLeavesTheTableAsItWas) {
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  // Each table is seeded with one "kept" row before the triggers exist, so these writes succeed.
  write_rows(path, graph_body_member_table_schema(), exact_graph_body_member_columns(),
             {ExactGraphBodyMemberRow{.member_id = "kept"}}, &insert_exact_graph_body_member_row);
  write_rows(path, graph_launch_table_schema(), exact_graph_launch_columns(),
             {ExactGraphLaunchRow{.launch_id = "kept"}}, &insert_exact_graph_launch_row);
  {
    const OutputConnection db = open_compatibility_sidecar(path);
    // Each trigger aborts only a row whose id is 'bad'. Any other row in the same batch would
    // insert if nothing undid it.
    exec_sqlite(db.handle(),
                     "CREATE TRIGGER refuse_member BEFORE INSERT ON quillmoth_graph_body_member "
                     "WHEN NEW.member_id = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END;"
                     "CREATE TRIGGER refuse_launch BEFORE INSERT ON quillmoth_graph_launch "
                     "WHEN NEW.launch_id = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END", kSidecarExecError);
  }
  // "new" is inserted before "bad" aborts, so the check at 103 that only "kept" remains shows the
  // whole batch was rolled back.
  EXPECT_EQ(testing::message_of([&] {
              write_rows(path, graph_body_member_table_schema(), exact_graph_body_member_columns(),
                         {ExactGraphBodyMemberRow{.member_id = "new"}, ExactGraphBodyMemberRow{.member_id = "bad"}},
                         &insert_exact_graph_body_member_row);
            }),
            "failed to insert compatibility exact graph body member row: no");
  EXPECT_EQ(testing::message_of([&] {
              write_rows(path, graph_launch_table_schema(), exact_graph_launch_columns(),
                         {ExactGraphLaunchRow{.launch_id = "bad"}}, &insert_exact_graph_launch_row);
            }),
            "failed to insert compatibility exact graph launch row: no");
  EXPECT_EQ(query_rows(path, "SELECT member_id FROM quillmoth_graph_body_member"), std::vector<std::string>{"kept"});
  EXPECT_EQ(query_rows(path, "SELECT launch_id FROM quillmoth_graph_launch"), std::vector<std::string>{"kept"});
}

// Both families of a small profile, each rewritten whole: launches join their
// body members and replays their envelopes by id text.
TEST(GraphReplayRowWriters, FamiliesOfAProfileJoinOnTheirIds) {
  // The fixture is given a replay unit name and the source label that the build calls below also
  // receive.
  testing::ReplayProfile p("CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite");
  const ReplayUnitId unit = p.unit();
  // Launch 0 gets the fixture's two-member body, and launch 1 gets one member running from 310 to
  // 390.
  p.launch(unit, 0, testing::ReplayProfile::two_members());
  p.launch(unit, 1, {{.start = 310, .end = 390}});
  // The trailing 1 appears as db_idx 1 in the replay query below.
  const GraphReplayRows replays = build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 1);
  const ExactGraphRows exact = build_exact_graph_rows(p.profile, "cuda_nsys_sqlite", 1);
  testing::TempDir dir;
  const std::string path = dir.file("out.db");
  // Writing twice checks that a rewrite replaces rows rather than appending them, since the counts
  // must match a single run.
  for (int run = 0; run < 2; ++run) {
    rewrite_table_family(path, graph_replay_family_schemas(), [&](sqlite3* db) { insert_graph_replay_rows(db, replays); });
    rewrite_table_family(path, exact_graph_family_schemas(), [&](sqlite3* db) { insert_exact_graph_rows(db, exact); });
  }
  // The member of launch 1 spans 390 - 310 = 80 ns, which is summed as 0.08 in dur_us.
  EXPECT_EQ(query_rows(path, "SELECT l.launch_id, count(m.member_id), sum(m.dur_us) FROM quillmoth_graph_launch l "
                             "JOIN quillmoth_graph_body_member m USING (launch_id) GROUP BY l.launch_id ORDER BY 1"),
            (std::vector<std::string>{"graph-launch-0|2|0.17", "graph-launch-1|1|0.08"}));
  // One replay row is expected, and the number of envelopes joined to it equals its
  // enclosed_event_count of 3.
  EXPECT_EQ(query_rows(path, "SELECT r.graph_kind, r.enclosed_event_count, count(e.envelope_id), r.db_idx "
                             "FROM quillmoth_cuda_graph_replay r JOIN quillmoth_cuda_graph_envelope e "
                             "USING (graph_event_id) GROUP BY r.graph_event_id"),
            std::vector<std::string>{"cuda_graph_replay|3|3|1"});
  // The profile yields no reconstruction regions, yet the family rewrite still creates that table,
  // so the count is 0 rather than an error.
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_aclgraph_reconstruction_region"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quillmoth
