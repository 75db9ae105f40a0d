/*
 * Checks create_structure_bubble_tables against small fixture sidecars. A bubble is built from a
 * node's own placement of a right anchor that has idle time and a host interval ending at that
 * anchor. The tests then check the views built on top of the bubbles: per-position totals, host
 * runtime calls within each supported host span, public API-family occurrences and statistics, and
 * a host-context summary per position. bubble_sidecar builds the runtime device views before the
 * bubble tables, and the duplicate test keeps the same order.
 */
#include "pipeline/structure_bubble_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/runtime_device_views.hpp"
#include "pipeline/structural_rows_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::insert_anchor;
using testing::insert_call;
using testing::insert_interval;
using testing::insert_node;
using testing::insert_placement;
using testing::query_rows;
using testing::TempDir;

// A sidecar holding `inserts`, with the bubble tables and views built.
std::string bubble_sidecar(const TempDir& dir, const std::string& inserts) {
  const std::string path = dir.file("bubbles.db");
  testing::write_structural_sidecar(path, inserts);
  const OutputConnection db = open_compatibility_sidecar(path);
  // The device views are created first, in the same order the duplicate-id test below uses.
  create_runtime_device_views(db.handle());
  create_structure_bubble_tables(db.handle());
  return path;
}

// Anchors a1..a8 on one device; host intervals end at a2, a3, a4, a7 and
// a8. Node N001 holds three bubbles, N004 two without supported host spans;
// the placements of N002 and N003 give none.
std::string bubble_rows() {
  // iv-4, iv-7 and iv-8 carry unsupported states. Intervals given no support_state come back as
  // supported_ordered in the bubble rows.
  return insert_anchor("a1", 0, 0, 1000) + insert_anchor("a2", 1, 3000, 4000) +
         insert_anchor("a3", 2, 3500, 5000) +  // starts before a2 ends
         insert_anchor("a4", 3, 6000, 7000) + insert_anchor("a5", 4, 8000, 9000) +
         insert_anchor("a6", 5, 9000, 9500) + insert_anchor("a7", 6, 9600, 9700) +
         insert_anchor("a8", 7, 9800, 9900) +
         insert_interval({.id = "iv-2", .left_anchor = "a1", .right_anchor = "a2", .host_start_ns = 1000,
                          .host_end_ns = 3000}) +
         insert_interval({.id = "iv-3", .left_anchor = "a2", .right_anchor = "a3", .host_start_ns = 4000,
                          .host_end_ns = 4500}) +
         insert_interval({.id = "iv-4", .left_anchor = "a3", .right_anchor = "a4", .host_start_ns = 1000,
                          .host_end_ns = 3000, .support_state = "missing_endpoint"}) +
         insert_interval({.id = "iv-5", .left_anchor = "a4", .right_anchor = "a5", .host_start_ns = 7000,
                          .host_end_ns = 8000}) +
         insert_interval({.id = "iv-7", .left_anchor = "a6", .right_anchor = "a7", .host_start_ns = 1000,
                          .host_end_ns = 3000, .support_state = "nonmonotonic_host_order"}) +
         insert_interval({.id = "iv-8", .left_anchor = "a7", .right_anchor = "a8", .host_start_ns = 1000,
                          .host_end_ns = 3000, .support_state = "ambiguous_scope"}) +
         insert_node("N001") + insert_node("N002") + insert_node("N003") + insert_node("N004") +
         insert_placement({.node = "N001", .anchor = "a2", .occurrence = 0, .idle_us = 2.0, .total_us = 4.0}) +
         insert_placement({.node = "N001", .anchor = "a3", .occurrence = 1, .idle_us = 0.5, .total_us = 0.0}) +
         insert_placement({.node = "N001", .anchor = "a4", .occurrence = 2, .idle_us = 1.0, .total_us = 2.0}) +
         // Idle time that rounds to 0.000 is no bubble.
         insert_placement({.node = "N002", .anchor = "a5", .idle_us = 0.0004, .total_us = 1.0}) +
         // Only a node's own placement of the anchor gives a bubble.
         insert_placement({.node = "N003", .anchor = "a5", .idle_us = 3.0, .total_us = 4.0, .coverage = "child"}) +
         // No host interval ends at a6.
         insert_placement({.node = "N002", .anchor = "a6", .occurrence = 1, .idle_us = 1.0, .total_us = 2.0}) +
         insert_placement({.node = "N004", .anchor = "a7", .idle_us = 1.0, .total_us = 2.0}) +
         insert_placement({.node = "N004", .anchor = "a8", .occurrence = 1, .idle_us = 1.0, .total_us = 2.0});
}

// Calls in the host interval of bubble-a2 (1000..3000) and bubble-a3
// (4000..4500).
std::string bubble_calls() {
  // Against iv-2 (1000..3000), c3 and c1 lie inside, c2 (2900..3100) crosses the end, and c4
  // starts exactly at 3000. c5 lies inside iv-3 (4000..4500).
  return insert_call({.id = "c1", .name_sql = "'cudaLaunchKernel'", .start_ns = 1500, .end_ns = 1600}) +
         insert_call({.id = "c2", .name_sql = "'cudaLaunchKernel'", .start_ns = 2900, .end_ns = 3100}) +
         insert_call({.id = "c3", .name_sql = "'internalFoo'", .start_ns = 1200, .end_ns = 1300}) +
         insert_call({.id = "c4", .name_sql = "'cudaMemcpyAsync'", .start_ns = 3000, .end_ns = 3200}) +
         insert_call({.id = "c5", .name_sql = "'cudaStreamSynchronize'", .start_ns = 4100, .end_ns = 4200});
}

TEST(StructureBubbleTables, OneBubblePerSelfPlacementWithIdleTimeAndAHostInterval) {
  const TempDir dir;
  const std::string path = bubble_sidecar(dir, bubble_rows());
  // Worked values: the gap is right start minus left end, so a1 ends 1000 and a2 starts 3000,
  // giving 2.0 us, and a6 ends 9500 and a7 starts 9600, giving 0.1. The fraction is idle over
  // total, 2.0/4.0 = 0.5. Host span iv-2 gives 2000 ns = 2.0 us and iv-3 gives 0.5. Unsupported
  // states give a NULL span. N002's placement at a6 gives no bubble.
  EXPECT_EQ(query_rows(path, "SELECT bubble_id, structural_position_id, right_occurrence_idx, left_anchor_id, "
                             "adjacent_anchor_gap_us, bubble_us, bubble_fraction_of_transition, host_interval_id, "
                             "host_observation_status, quote(host_interval_us) "
                             "FROM quillmoth_v_structure_bubble_occurrence ORDER BY bubble_id"),
            (std::vector<std::string>{
                "bubble-a2|node-N001|0|a1|2.0|2.0|0.5|iv-2|supported_ordered|2.0",
                // Overlapping anchors give no negative gap; no total time, no fraction.
                "bubble-a3|node-N001|1|a2|0.0|0.5|0.0|iv-3|supported_ordered|0.5",
                "bubble-a4|node-N001|2|a3|1.0|1.0|0.5|iv-4|missing_endpoint|NULL",
                "bubble-a7|node-N004|0|a6|0.1|1.0|0.5|iv-7|nonmonotonic_host_order|NULL",
                "bubble-a8|node-N004|1|a7|0.1|1.0|0.5|iv-8|ambiguous_scope|NULL"}));
  // Fixes the width of the table at 43 columns. In the position view that follows, node-N001 sums
  // 2.0 + 0.5 + 1.0 = 3.5 us, averages 3.5 / 3 ≈ 1.167, and has coverage 2 supported of 3 ≈
  // 0.666667. node-N004 has coverage 0.0 and splits its two bubbles between the nonmonotonic and
  // other counts.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM pragma_table_info('quillmoth_structure_bubble_occurrence')"),
            std::vector<std::string>{"43"});
  // The counts by support state, and how many bubbles had a host span.
  EXPECT_EQ(query_rows(path, "SELECT structural_position_id, right_node_path, bubble_occurrence_count, "
                             "supported_host_occurrence_count, missing_endpoint_occurrence_count, "
                             "nonmonotonic_occurrence_count, other_unsupported_occurrence_count, total_bubble_us, "
                             "avg_bubble_us, min_bubble_us, max_bubble_us, host_observation_coverage "
                             "FROM quillmoth_v_structure_bubble_position ORDER BY structural_position_id"),
            (std::vector<std::string>{"node-N001|/N001|3|2|1|0|0|3.5|1.167|0.5|2.0|0.666667",
                                      "node-N004|/N004|2|0|0|1|1|2.0|1.0|1.0|1.0|0.0"}));
}

// Calls are ordered by start within a bubble: c3 at 1200, c1 at 1500, c2 at 2900. c4 overlaps
// bubble-a2's span for 0 ns and gives no row. c2's overlap is 3000 - 2900 = 100 ns = 0.1 us.
// internalFoo is classed as provider_internal_or_unknown/other.
TEST(StructureBubbleTables, HostCallsAndTheirPublicApiFamilies) {
  const TempDir dir;
  const std::string path = bubble_sidecar(dir, bubble_rows() + bubble_calls());
  // c4 only touches the end of bubble-a2's interval; c2 straddles it.
  EXPECT_EQ(query_rows(path, "SELECT bubble_id, observed_order, runtime_call_id, interval_relation, "
                             "observed_overlap_us, api_layer, api_family "
                             "FROM quillmoth_v_structure_bubble_runtime_call ORDER BY bubble_id, observed_order"),
            (std::vector<std::string>{"bubble-a2|0|c3|contained|0.1|provider_internal_or_unknown|other",
                                      "bubble-a2|1|c1|contained|0.1|public|launch",
                                      "bubble-a2|2|c2|boundary_overlap|0.1|public|launch",
                                      "bubble-a3|0|c5|contained|0.1|public|synchronize"}));
  // Internal calls are left out of every statistic.
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_v_structure_bubble_api_occurrence ORDER BY bubble_id"),
            (std::vector<std::string>{"bubble-a2|launch|2|1|0.3|0.2", "bubble-a3|synchronize|1|1|0.1|0.1"}));
  // The expected numbers agree with node-N001's three bubbles, two of them with supported spans.
  // For launch: presence 1/3 ≈ 0.333333 and 1/2 = 0.5; calls 2/3 ≈ 0.667 and 2/2 = 1.0; scheduled
  // time c1 0.1 + c2 0.2 = 0.3, over three bubbles 0.1; overlap 0.1 + 0.1 = 0.2, over three
  // bubbles ≈ 0.067.
  EXPECT_EQ(query_rows(path, "SELECT api_family, presence_count, presence_fraction_of_all_bubbles, "
                             "presence_fraction_of_observable_bubbles, host_observation_coverage, total_call_count, "
                             "avg_calls_per_bubble, avg_calls_per_observable_bubble, total_scheduled_call_us, "
                             "avg_scheduled_call_us_per_bubble, total_scheduled_overlap_us, "
                             "avg_scheduled_overlap_us_per_bubble "
                             "FROM quillmoth_v_structure_bubble_api_stats ORDER BY api_family"),
            (std::vector<std::string>{"launch|1|0.333333|0.5|0.666667|2|0.667|1.0|0.3|0.1|0.2|0.067",
                                      "synchronize|1|0.333333|0.5|0.666667|1|0.333|0.5|0.1|0.033|0.1|0.033"}));
  // Every position appears; one without public calls once, with the note.
  EXPECT_EQ(query_rows(path, "SELECT structural_position_id, quote(api_family), quote(total_call_count), "
                             "interpretation_note FROM quillmoth_v_structure_bubble_host_context "
                             "ORDER BY structural_position_id, api_family"),
            (std::vector<std::string>{
                "node-N001|'launch'|2|call durations may overlap; counts and scheduled durations are observations, "
                "not device-cause attribution",
                "node-N001|'synchronize'|1|call durations may overlap; counts and scheduled durations are "
                "observations, not device-cause attribution",
                "node-N004|NULL|NULL|no compatible host API-family observation; inspect typed host support counts"}));
}

// An empty sidecar must still give every view, each with zero rows and no error.
TEST(StructureBubbleTables, EmptySourcesGiveEmptyTablesAndViews) {
  const TempDir dir;
  const std::string path = bubble_sidecar(dir, "");
  for (const char* view : {"quillmoth_v_structure_bubble_occurrence", "quillmoth_v_structure_bubble_position",
                           "quillmoth_v_structure_bubble_runtime_call", "quillmoth_v_structure_bubble_api_occurrence",
                           "quillmoth_v_structure_bubble_api_stats", "quillmoth_v_structure_bubble_host_context"}) {
    EXPECT_EQ(query_rows(path, std::string("SELECT COUNT(*) FROM ") + view), std::vector<std::string>{"0"}) << view;
  }
}

// One right anchor placed by two nodes with "self" coverage would be two
// bubbles of one id.
TEST(StructureBubbleTables, TwoBubblesOfOneRightAnchorFail) {
  // The sidecar is built by hand here because bubble_sidecar would throw before message_of could
  // catch the failure.
  const TempDir dir;
  const std::string path = dir.file("bubbles.db");
  // N005's self placement of a2 gives a second bubble-a2 next to N001's, and the UNIQUE index on
  // bubble_id rejects it.
  testing::write_structural_sidecar(
      path, bubble_rows() + insert_node("N005") +
                insert_placement({.node = "N005", .anchor = "a2", .idle_us = 1.0, .total_us = 2.0}));
  const OutputConnection db = open_compatibility_sidecar(path);
  create_runtime_device_views(db.handle());
  EXPECT_EQ(testing::message_of([&] { create_structure_bubble_tables(db.handle()); }),
            "failed to materialize compatibility sidecar: UNIQUE constraint failed: "
            "quillmoth_structure_bubble_occurrence.bubble_id");
}

}  // namespace
}  // namespace quillmoth
