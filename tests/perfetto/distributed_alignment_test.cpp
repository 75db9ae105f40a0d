/*
 * Checks how build_distributed_alignment turns per-rank timeline databases, plus an optional
 * clock-model receipt, into a plan that maps each rank's event times onto rank 0's display
 * timeline. The plan sorts ranks by number and keeps each rank's atom events with both source and
 * mapped times. It also records which rule aligned them: each rank's first event, or an affine end
 * model read from the receipt. Every rank is built from the same fixture shifted by its own
 * offset, so all ranks carry the same four events. Bad inputs must fail with one exact message.
 */
#include "perfetto/distributed_alignment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "perfetto/distributed_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::rank_options;
using testing::rank_timeline_db;
using testing::TempDir;

// "start->mapped_start,end->mapped_end" of every event of the rank.
std::vector<std::string> mapped_times(const DistributedRankTimeline& rank) {
  std::vector<std::string> times;
  for (const DistributedTimelineEvent& e : rank.events) {
    // Start and end are mapped separately, so a mapping that bends a duration shows up on one side
    // of the pair.
    times.push_back(std::to_string(e.start_ns) + "->" + std::to_string(e.mapped_start_ns) + "," +
                    std::to_string(e.end_ns) + "->" + std::to_string(e.mapped_end_ns));
  }
  return times;
}

// min_mapped_start_ns starts at the int64 maximum so that any real event would lower it; with no
// events it keeps that value.
TEST(DistributedAlignment, WithoutRankInputsThePlanIsEmpty) {
  const DistributedAlignmentPlan plan = build_distributed_alignment({});
  EXPECT_FALSE(plan.has_rank_timelines);
  EXPECT_EQ(plan.alignment, "none");
  EXPECT_EQ(plan.evidence_status, "none");
  EXPECT_EQ(plan.boundary, "");
  EXPECT_EQ(plan.clock_model_path, "");
  EXPECT_EQ(plan.clock_model_sha256, "");
  EXPECT_TRUE(plan.ranks.empty());
  EXPECT_EQ(plan.min_mapped_start_ns, std::numeric_limits<std::int64_t>::max());
}

// Ranks are passed as 3, 0, 1 to show the plan orders them by rank number, not by input order. The
// fixture's first event starts at 1000, so the shifts put rank 1's first event at 6000 and rank
// 3's at 300.
TEST(DistributedAlignment, ReadsRanksInRankOrderAlignedAtTheirFirstEvents) {
  const TempDir dir;
  const std::string r0 = rank_timeline_db(dir.file("r0.db"), 0);
  const std::string r1 = rank_timeline_db(dir.file("r1.db"), 5000);
  const std::string r3 = rank_timeline_db(dir.file("r3.db"), -700);
  const DistributedAlignmentPlan plan = build_distributed_alignment(rank_options({{3, r3}, {0, r0}, {1, r1}}));

  EXPECT_TRUE(plan.has_rank_timelines);
  EXPECT_EQ(plan.alignment, "first_timeline_event_per_rank");
  EXPECT_EQ(plan.evidence_status, "display_only");
  EXPECT_EQ(plan.boundary, "first-event translation only; no shared absolute-clock claim");
  EXPECT_TRUE(plan.clock_models.empty());
  ASSERT_EQ(plan.ranks.size(), 3u);
  EXPECT_EQ(plan.ranks[0].rank, 0);
  EXPECT_EQ(plan.ranks[1].rank, 1);
  EXPECT_EQ(plan.ranks[2].rank, 3);
  EXPECT_EQ(plan.ranks[2].timeline_db_path, r3);
  EXPECT_EQ(plan.ranks[2].timeline_db_sha256, sha256_file_hex(r3));
  // Each rank's source anchor is its own first start. The display anchor is rank 0's first start,
  // so every rank's first event lands at 1000.
  EXPECT_EQ(plan.ranks[1].source_anchor_ns, 6000);
  EXPECT_EQ(plan.display_reference_anchor_ns, 1000);
  EXPECT_EQ(plan.min_mapped_start_ns, 1000);

  EXPECT_EQ(mapped_times(plan.ranks[0]),
            (std::vector<std::string>{"1000->1000,1400->1400", "1200->1200,1600->1600", "1400->1400,1500->1500",
                                      "1500->1500,1900->1900"}))
      << "the reference rank maps to itself; atoms only, by start and end";
  // Rank 1 maps by t - 6000 + 1000, so 6400 becomes 1400 and 6900 becomes 1900.
  EXPECT_EQ(mapped_times(plan.ranks[1]),
            (std::vector<std::string>{"6000->1000,6400->1400", "6200->1200,6600->1600", "6400->1400,6500->1500",
                                      "6500->1500,6900->1900"}));
  // Rank 3's anchor is 300, so 600 maps to 600 - 300 + 1000 = 1300.
  EXPECT_EQ(plan.map_distributed_timestamp(plan.ranks[2], 600), 1300) << "300 ns after rank 3's first event";

  const DistributedRankTimeline& rank1 = plan.ranks[1];
  // Both events of k resolve to one shared node record; the address check below depends on this.
  ASSERT_EQ(rank1.nodes.size(), 3u) << "k's two occurrences share its texts";
  // Events are kept in start order: k at 6000, c at 6200, s at 6400, then k again at 6500.
  const DistributedTimelineEvent& k1 = rank1.events[3];
  const DistributedTimelineNode& k = rank1.node_of(k1);
  EXPECT_EQ(k.node_id, "t/k");
  EXPECT_EQ(k.label, "kernel \"gemm\"");
  EXPECT_EQ(k.rooted_role_path, "root/k");
  EXPECT_EQ(k.event_category, "compute");
  EXPECT_EQ(k1.occurrence_idx, 1);
  EXPECT_EQ(rank1.repeat_context_of(k1), "r#2");
  EXPECT_EQ(&rank1.node_of(rank1.events[0]), &k);
  const DistributedTimelineEvent& c0 = rank1.events[1];
  EXPECT_EQ(rank1.node_of(c0).device_id, 1);
  EXPECT_EQ(rank1.node_of(c0).local_node_id, "c");
  EXPECT_EQ(rank1.repeat_context_of(c0), "") << "a NULL repeat context reads as empty";
  EXPECT_EQ(rank1.node_of(rank1.events[2]).event_category, "") << "a NULL category reads as empty";
  // aux_events and aux_us belong to the event, not to its node, so each occurrence can differ.
  EXPECT_EQ(rank1.events[0].aux_events, 2);
  EXPECT_DOUBLE_EQ(rank1.events[0].aux_us, 0.0625);
}

// Each case writes a one-line receipt with an end model taking rank 1 onto rank 0. Rank 1 must
// then follow t -> (t - source) * scale + target, while rank 0, the reference, keeps its own
// times.
TEST(DistributedAlignment, ReceiptModelsMapEveryRankButTheReference) {
  const TempDir dir;
  const std::string r0 = rank_timeline_db(dir.file("r0.db"), 0);
  const std::string r1 = rank_timeline_db(dir.file("r1.db"), 5000);
  struct Case {
    const char* what;
    std::string status;
    std::string scale;
    std::string reference_source_ns;
    std::string reference_target_ns;
    std::string boundary;
    std::vector<std::string> rank1_times;
  };
  // With scale 1, source 6600 and target 1600, the model is t - 5000 and gives the same times as
  // the first-event rule. With scale 0.5, 6000 gives (6000 - 6601) * 0.5 + 1601 = 1300.5, which
  // rounds to even as 1300. Likewise 6500 gives 1550.5 and so 1550.
  const Case cases[] = {
      {"candidate model: c's end on both ranks is the reference point", "candidate_only", "1", "6600", "1600",
       "display-only candidate mapping; source timestamps retained; no calibrated global-time claim",
       {"6000->1000,6400->1400", "6200->1200,6600->1600", "6400->1400,6500->1500", "6500->1500,6900->1900"}},
      {"calibrated model at half speed, every result a tie rounded to even", "calibrated", "0.5", "6601", "1601",
       "validated affine clock-model mapping; source timestamps retained",
       {"6000->1300,6400->1500", "6200->1400,6600->1600", "6400->1500,6500->1550", "6500->1550,6900->1750"}},
  };
  for (const Case& c : cases) {
    // Both cases write the receipt to the same path, so each plan reads only its own model.
    const std::string receipt =
        testing::write_file(dir.path() / "m.jsonl", testing::end_model_line(1, c.status, c.scale, c.reference_source_ns,
                                                                            c.reference_target_ns));
    const DistributedAlignmentPlan plan = build_distributed_alignment(rank_options({{0, r0}, {1, r1}}, receipt));
    EXPECT_EQ(plan.alignment, "collective_end_affine_clock_model") << c.what;
    EXPECT_EQ(plan.evidence_status, c.status) << c.what;
    EXPECT_EQ(plan.boundary, c.boundary) << c.what;
    EXPECT_EQ(plan.clock_model_path, receipt) << c.what;
    EXPECT_EQ(plan.clock_model_sha256, sha256_file_hex(receipt)) << c.what;
    ASSERT_EQ(plan.clock_models.size(), 1u) << c.what;
    // Rank 0 has no model of its own and maps by identity.
    EXPECT_EQ(mapped_times(plan.ranks[0]).front(), "1000->1000,1400->1400") << c.what;
    EXPECT_EQ(mapped_times(plan.ranks[1]), c.rank1_times) << c.what;
    EXPECT_EQ(plan.min_mapped_start_ns, 1000) << c.what;
  }

  // A receipt without end models maps nothing, and the plan says the first
  // event aligned the ranks, while still naming the receipt it checked.
  const std::string reference_only = testing::write_file(dir.path() / "ref.jsonl", "\n");
  // Here rank 0 reads r1's database, so its times start at 6000.
  const DistributedAlignmentPlan plan = build_distributed_alignment(rank_options({{0, r1}}, reference_only));
  EXPECT_EQ(plan.alignment, "first_timeline_event_per_rank");
  EXPECT_EQ(plan.evidence_status, "display_only");
  EXPECT_EQ(plan.boundary, "first-event translation only; no shared absolute-clock claim");
  EXPECT_EQ(plan.clock_model_path, reference_only);
  EXPECT_EQ(plan.clock_model_sha256, sha256_file_hex(reference_only));
  EXPECT_TRUE(plan.clock_models.empty());
  EXPECT_EQ(mapped_times(plan.ranks[0]).front(), "6000->6000,6400->6400")
      << "without end models the first-event rule applies, the identity for the reference rank";
}

// Each case builds a database with a single defect, so that one defect alone decides which message
// is thrown.
TEST(DistributedAlignment, RefusesBadRankInputsBeforeAnyOutput) {
  const TempDir dir;
  const std::string r0 = rank_timeline_db(dir.file("r0.db"), 0);
  const std::string r1 = rank_timeline_db(dir.file("r1.db"), 5000);
  const std::string no_occurrences = dir.file("no_occurrences.db");
  // This database has the node view but no occurrence table.
  testing::create_db_from_sql(no_occurrences, "CREATE VIEW quillmoth_v_tree_node AS SELECT 1 AS node_id;");
  // Setting every node's kind to seq leaves occurrences in place but no node of atom kind.
  const std::string no_atoms =
      rank_timeline_db(dir.file("no_atoms.db"), 0, "UPDATE quillmoth_v_tree_node SET kind='seq';");
  // Both tables exist here but lack the columns the event query selects. Its message repeats the
  // whole query, so it is checked by prefix after the loop.
  const std::string missing_column = dir.file("missing_column.db");
  testing::create_db_from_sql(missing_column, "CREATE TABLE quillmoth_v_tree_node(node_id TEXT);"
                                              "CREATE TABLE quillmoth_tree_node_occurrence(node_id TEXT);");
  // The occurrence view fails at k's second occurrence, where abs() overflows.
  const std::string failing_step = rank_timeline_db(
      dir.file("failing_step.db"), 0,
      "ALTER TABLE quillmoth_tree_node_occurrence RENAME TO occurrence_rows;"
      "CREATE VIEW quillmoth_tree_node_occurrence AS SELECT node_id, local_node_id, db_idx, device_id, view_name,"
      " occurrence_idx, repeat_context, anchor_start_idx, anchor_end_idx, anchor_count, start_ns,"
      " CASE WHEN occurrence_idx = 1 THEN abs(-9223372036854775807 - 1) ELSE end_ns END AS end_ns,"
      " compute_us, comm_us, idle_us, total_us, self_us, aux_events, aux_us FROM occurrence_rows;");
  // Moving s's end to 900 while its start stays at 1400 gives a duration of -500.
  const std::string backwards = rank_timeline_db(
      dir.file("backwards.db"), 0, "UPDATE quillmoth_tree_node_occurrence SET end_ns = 900 WHERE node_id = 't/s';");
  // k's first occurrence at -9e18 becomes rank 1's anchor, so the shift to rank 0's anchor of 1000
  // is about 9e18. Adding that shift to k's second occurrence at 9e18 passes the int64 maximum of
  // about 9.22e18.
  const std::string far_apart = rank_timeline_db(
      dir.file("far_apart.db"), 0,
      "UPDATE quillmoth_tree_node_occurrence SET start_ns = -9000000000000000000"
      " WHERE node_id = 't/k' AND occurrence_idx = 0;"
      "UPDATE quillmoth_tree_node_occurrence SET start_ns = 9000000000000000000, end_ns = 9000000000000000000"
      " WHERE node_id = 't/k' AND occurrence_idx = 1;");
  // With scale 1e30 and both reference points at 0, any time of 1000 or more maps far past int64.
  const std::string wide_receipt =
      testing::write_file(dir.path() / "wide.jsonl", testing::end_model_line(1, "calibrated", "1e30", "0", "0"));
  // The missing-column message repeats the event query on its second line, starting with this
  // text.
  const std::string event_query_start = "SELECT n.node_id, n.local_node_id";
  struct Case {
    const char* what;
    PerfettoExportOptions options;
    std::string error;
  };
  // Rank 3's duplicate is found before the absent third path is opened, so the message names the
  // duplicate rather than an open failure.
  const Case cases[] = {
      {"a rank named twice, after its first database was read", rank_options({{3, r0}, {0, r0}, {3, dir.file("x")}}),
       "duplicate distributed rank: 3"},
      {"a negative rank", rank_options({{0, r0}, {-1, r0}}),
       "distributed rank must be non-negative"},
      {"an empty path", rank_options({{0, ""}}), "distributed rank timeline DB path must not be empty"},
      {"a path that names no file", rank_options({{0, dir.file("absent.db")}}),
       "failed to open distributed QuillMoth timeline DB: " + dir.file("absent.db") +
           ": unable to open database file"},
      {"no occurrence view", rank_options({{0, r0}, {1, no_occurrences}}),
       "distributed rank 1 input is not a QuillMoth timeline DB with tree occurrences: " + no_occurrences},
      {"no atom node", rank_options({{0, no_atoms}}), "distributed rank 0 QuillMoth timeline has no atom occurrences"},
      {"a failing step", rank_options({{0, failing_step}}),
       "distributed Perfetto export query failed: integer overflow"},
      {"ranks 1 only, reference 0", rank_options({{1, r1}}), "distributed reference rank 0 was not provided"},
      {"an event that ends before it starts", rank_options({{0, r0}, {2, backwards}}),
       "distributed clock model produced a negative duration for rank 2"},
      {"a first-event shift outside int64", rank_options({{0, r0}, {1, far_apart}}),
       "distributed clock model cannot map timestamp for rank 1"},
      {"a model that maps outside int64", rank_options({{0, r0}, {1, r1}}, wide_receipt),
       "distributed clock model cannot map timestamp for rank 1"},
      {"a receipt defect comes before any database",
       rank_options({{0, dir.file("absent.db")}}, dir.file("absent.jsonl")),
       "cannot inspect distributed clock-model receipt: " + dir.file("absent.jsonl") +
           ": No such file or directory"},
  };
  // message_of returns the text of what the call throws, compared whole.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { build_distributed_alignment(c.options); }), c.error) << c.what;
  }
  const std::string refused = message_of([&] { build_distributed_alignment(rank_options({{0, missing_column}})); });
  // rfind at position 0 only matches at the start, so this checks a prefix and lets the rest of
  // the query text vary.
  EXPECT_EQ(refused.rfind("distributed Perfetto export query failed: no such column: n.local_node_id\n" +
                              event_query_start,
                          0),
            0u)
      << refused;
  // Two cases named absent.db; opening it must not have created the file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db"))) << "read-only opening creates nothing";
}

}  // namespace
}  // namespace quillmoth
