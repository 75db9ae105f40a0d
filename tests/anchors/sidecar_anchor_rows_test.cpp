/*
 * Checks build_sidecar_anchor_rows, which turns each anchor of a profile into one
 * SidecarAnchorRow. Each row carries text ids, the caller's database index, the joined trace
 * event, a role and a duration. ProfileBuilder from the test support supplies events and anchors,
 * and message_of captures the text of a thrown error. The tests cover field values, copying and
 * reading the list, the role word for each kind code, and failure on references that point past
 * their tables.
 */
#include "anchors/sidecar_anchor_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;

TEST(SidecarAnchorRows, OneRowPerAnchorJoiningItsEventOnStepIdx) {
  ProfileBuilder b;
  // Fills events 0 to 40 so the gemm event gets id 41, which shows that event_id and step_idx come
  // from the joined event, not from the anchor's own position.
  for (int i = 0; i < 41; ++i) b.event(0, 1, i, i + 1);
  const TraceEventId event = b.event(3, 1, 100, 1600, "gemm");
  b.anchor(3, 100, 1600, event, FlatAnchorKind::exec, "gemm");
  b.anchor(1, 200, 100, TraceEventId{}, FlatAnchorKind::graph_l, "ACLL");  // a replay member, end before start

  const SidecarAnchorRowList rows = build_sidecar_anchor_rows(b.profile, 5);
  ASSERT_EQ(rows.size(), 2u);
  const SidecarAnchorRow exec = rows[0];
  EXPECT_EQ(exec.anchor_id, "anchor-0");
  EXPECT_EQ(exec.db_idx, 5u);
  EXPECT_EQ(exec.device_id, 3u);
  EXPECT_EQ(exec.anchor_idx, 1u);
  EXPECT_EQ(exec.event_id, "event-41");
  EXPECT_EQ(exec.step_idx, 41u);
  EXPECT_EQ(exec.symbol, "gemm");
  EXPECT_EQ(exec.label, "gemm");
  EXPECT_EQ(exec.role, "compute");
  EXPECT_EQ(exec.family, "compute");
  EXPECT_EQ(exec.start_ns, 100);
  EXPECT_EQ(exec.end_ns, 1600);
  // Duration is end minus start in nanoseconds over 1000: (1600 - 100) / 1000 = 1.5 microseconds.
  // anchor_idx counts from 1.
  EXPECT_DOUBLE_EQ(exec.dur_us, 1.5);

  const SidecarAnchorRow member = rows[1];
  EXPECT_EQ(member.anchor_id, "anchor-1");
  EXPECT_EQ(member.device_id, 1u);
  EXPECT_EQ(member.event_id, "");
  EXPECT_EQ(member.step_idx, 4294967295u) << "an anchor without a trace event joins no event row";
  EXPECT_EQ(member.role, "graph");
  // The sign is kept when end precedes start: (100 - 200) / 1000 = -0.1.
  EXPECT_DOUBLE_EQ(member.dur_us, -0.1);
}

TEST(SidecarAnchorRows, ListReadsRowsByIndexOrInOrder) {
  ProfileBuilder b;
  b.anchor(0, 0, 10);
  b.anchor(1, 5, 10);
  const SidecarAnchorRowList rows = build_sidecar_anchor_rows(b.profile, 0);
  const SidecarAnchorRowList copy = rows;
  std::vector<std::string> ids;
  for (const SidecarAnchorRow& row : copy) ids.push_back(row.anchor_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"anchor-0", "anchor-1"}));
  EXPECT_EQ(rows.at(1).device_id, 1u);
  EXPECT_EQ(message_of([&] { rows.at(2); }), "row index is out of range");
  EXPECT_TRUE(SidecarAnchorRowList().empty());
}

TEST(SidecarAnchorRows, RoleWordsOfEveryCode) {
  // Codes 0, 8 and 9 all read as unknown, and three consecutive codes after sync all read as
  // graph.
  const char* words[] = {"unknown", "compute", "graph", "comm", "sync", "graph", "graph", "graph", "unknown", "unknown"};
  for (std::uint32_t code = 0; code < std::size(words); ++code) {
    EXPECT_EQ(anchor_role_word(static_cast<FlatAnchorKind>(code)), words[code]) << code;
  }
}

TEST(SidecarAnchorRows, EmptyTableAndBrokenReferences) {
  const NativeIr empty;
  EXPECT_TRUE(build_sidecar_anchor_rows(empty, 0).empty());
  ProfileBuilder dangling;
  dangling.anchor(0, 0, 10, TraceEventId{0});
  EXPECT_EQ(message_of([&] { build_sidecar_anchor_rows(dangling.profile, 0); }),
            "AnchorRow trace_event_id is out of range");
  ProfileBuilder bad_symbol;
  AnchorRow row;
  row.symbol = SymbolId{12};
  row.observed_symbol = SymbolId{12};
  bad_symbol.profile.anchors.append(row);
  EXPECT_EQ(message_of([&] { build_sidecar_anchor_rows(bad_symbol.profile, 0); }), "SymbolId is out of range");
}

}  // namespace
}  // namespace quillmoth
