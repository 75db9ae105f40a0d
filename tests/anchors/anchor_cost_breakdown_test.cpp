/*
 * These tests cover build_anchor_cost_breakdown on hand-built profiles and flat_anchor_kind_text
 * for every kind code. The breakdown yields one row per anchor in table order, with a 1-based
 * anchor_idx. Self time is the anchor's end minus start in microseconds, aux time is the sum of
 * the slots carrying that anchor_idx, and total is their sum. The remaining fields stay empty or
 * zero. The first anchor with bad times or a dangling trace event stops the whole build with an
 * exception.
 */
#include "anchors/anchor_cost_breakdown.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "anchor_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;

AnchorAuxSlotRow slot(std::uint32_t anchor_idx, double aux_dur_us) {
  AnchorAuxSlotRow row;
  row.anchor_idx = anchor_idx;
  row.aux_dur_us = aux_dur_us;
  return row;
}

TEST(AnchorCostBreakdown, TotalIsSelfPlusAuxForEveryAnchor) {
  ProfileBuilder b;
  b.anchor(0, 1000, 3500, b.event(0, 1, 1000, 3500), FlatAnchorKind::exec, "gemm");
  b.anchor(0, 4000, 4000, TraceEventId{}, FlatAnchorKind::graph_h, "ACLH");
  b.anchor(1, 0, 10, TraceEventId{}, FlatAnchorKind::collective);
  AnchorWindows windows;
  // Slots match anchors by 1-based anchor_idx. Slots 0 and 17 name no anchor and add to nothing,
  // while the two slots of anchor_idx 2 give 1.0 + 0.5 = 1.5 µs.
  windows.aux_slots = {slot(1, 0.25), slot(2, 1.0), slot(2, 0.5), slot(0, 9.0), slot(17, 9.0)};

  const AnchorCostBreakdownRowList rows = build_anchor_cost_breakdown(b.profile, windows);
  ASSERT_EQ(rows.size(), 3u);
  struct Expected {
    std::uint32_t anchor_idx;
    const char* symbol;
    const char* kind;
    double self_us;
    double aux_us;
  };
  // Self time is converted from nanoseconds, for example 3500 - 1000 = 2500 ns for gemm gives 2.5
  // µs, and the collective's 10 ns gives 0.01 µs.
  const Expected expected[] = {
      {1, "gemm", "exec", 2.5, 0.25},
      {2, "ACLH", "graph_h", 0.0, 1.5},  // zero length; two hand-made slots of one anchor add up
      {3, "", "collective", 0.01, 0.0},  // no symbol, no slot
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AnchorCostBreakdownRow row = rows[i];
    EXPECT_EQ(row.anchor_idx, expected[i].anchor_idx);
    EXPECT_EQ(row.symbol, expected[i].symbol);
    EXPECT_EQ(row.anchor_kind, expected[i].kind);
    EXPECT_DOUBLE_EQ(row.self_us, expected[i].self_us);
    EXPECT_DOUBLE_EQ(row.aux_us, expected[i].aux_us);
    // This uses exact equality rather than EXPECT_DOUBLE_EQ, so total must be computed as exactly
    // self_us + aux_us.
    EXPECT_EQ(row.total_us, row.self_us + row.aux_us);
    EXPECT_EQ(row.graph_child_us, 0.0);
    EXPECT_EQ(row.residual_us, 0.0);
    EXPECT_EQ(row.raw_child_task_count, 0u);
    EXPECT_TRUE(row.top_ops.empty());
    EXPECT_TRUE(row.diagnostic_flags.empty());
  }
  // With no slots at all, the zero-length graph_h anchor (4000..4000) totals 0.0.
  EXPECT_EQ(build_anchor_cost_breakdown(b.profile, AnchorWindows{})[1].total_us, 0.0);
}

TEST(AnchorCostBreakdown, KindNamesOfEveryCode) {
  // Codes 0 through 8 are checked in order. Codes 0, 4 and 8 read "unknown", as does the largest
  // 32-bit code.
  const char* names[] = {"unknown", "exec", "graph_template", "collective", "unknown", "graph_h", "graph_l", "graph_t",
                         "unknown"};
  for (std::uint32_t code = 0; code < std::size(names); ++code) {
    EXPECT_EQ(flat_anchor_kind_text(static_cast<FlatAnchorKind>(code)), names[code]) << code;
  }
  EXPECT_EQ(flat_anchor_kind_text(static_cast<FlatAnchorKind>(0xFFFFFFFFu)), "unknown");
}

TEST(AnchorCostBreakdown, FirstFailingAnchorStopsTheBuild) {
  ProfileBuilder reversed;
  reversed.anchor(0, 0, 10);
  // Both faults are present here: end 19 is before start 20, and event 44 does not exist. The
  // message proves the span is checked before the event reference.
  reversed.anchor(0, 20, 19, TraceEventId{44});  // also out of range: the times are tested first
  EXPECT_EQ(message_of([&] { build_anchor_cost_breakdown(reversed.profile, AnchorWindows{}); }),
            "anchor end_ns is before start_ns");

  ProfileBuilder dangling;
  dangling.anchor(0, 0, 10, TraceEventId{3});
  EXPECT_EQ(message_of([&] { build_anchor_cost_breakdown(dangling.profile, AnchorWindows{}); }),
            "AnchorRow trace_event_id is out of range");
}

TEST(AnchorCostBreakdown, ExtremeTimesHaveADefinedDuration) {
  ProfileBuilder b;
  // The span from int64 min to int64 max is 2^64 - 1 ns, which does not fit in int64. The expected
  // value is that difference divided by 1000.
  b.anchor(0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  const AnchorCostBreakdownRowList rows = build_anchor_cost_breakdown(b.profile, AnchorWindows{});
  EXPECT_DOUBLE_EQ(rows[0].self_us, 18446744073709551615.0 / 1000.0);
}

}  // namespace
}  // namespace quillmoth
