/*
 * Tests how sidecar rows for protected intervals and replay-unit anchors are built from a profile
 * assembled with ProfileBuilder. Each row is rendered as tab-joined cell text through its column
 * list, so a whole row is compared as one string. The tests check that an interval is matched to a
 * replay unit by its exact anchor bounds, which anchors get replay-unit rows, and that the
 * evidence-role bundle fills these lists whether or not the profile has events. They also check
 * how replay-unit ids are formatted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence_roles/evidence_role_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::ProfileBuilder;

// Renders each row with protected_interval_columns and keeps the input order, so the expected list
// is read top to bottom as interval 0, 1, and so on.
std::vector<std::string> interval_lines(const std::vector<SidecarProtectedIntervalRow>& rows) {
  std::vector<std::string> lines;
  for (const SidecarProtectedIntervalRow& row : rows) lines.push_back(row_cells_text(protected_interval_columns(), row));
  return lines;
}

// Intervals take the unit whose anchors are exactly theirs; the others stay
// open with NULL in replay_unit_id. Unknown codes read "unknown".
TEST(ProtectedIntervalRows, IntervalsFindTheirReplayUnitByExactBounds) {
  ProfileBuilder b;
  const TraceEventId launch = b.event(0, 1, 0, 1000);
  // Anchors get ids in creation order, so a0, a1 and a2 print as anchor-0, anchor-1 and anchor-2;
  // their start and end times supply the interval times below.
  const AnchorId a0 = b.anchor(2, 100, 150);
  const AnchorId a1 = b.anchor(2, 160, 200);
  const AnchorId a2 = b.anchor(2, 210, 300);
  // The first unit created is replay-unit-0, and it is the one that is given anchors.
  const ReplayUnitId bounded = b.replay_unit(launch);
  b.replay_unit(launch);  // anchors never set: cannot give an interval its id
  // The unit spans a1..a2, the same bounds as the first interval, so that interval takes
  // replay-unit-0.
  b.profile.set_replay_unit_anchor_span(bounded, a1, a2);
  b.profile.protected_intervals.append({.kind = ProtectedIntervalKind::graph_replay_unit,
                                        .boundary_policy = IntervalBoundaryPolicy::no_cross,
                                        .first_anchor_id = a1,
                                        .last_anchor_id = a2,
                                        .evidence_source_ref_id = b.source});
  // This interval starts at a0, not a1, so its bounds a0..a2 match no unit even though it ends at
  // a2; the casts give enum values with no name, which print as unknown.
  b.profile.protected_intervals.append({.kind = static_cast<ProtectedIntervalKind>(3),
                                        .boundary_policy = static_cast<IntervalBoundaryPolicy>(7),
                                        .first_anchor_id = a0,
                                        .last_anchor_id = a2,
                                        .evidence_source_ref_id = b.source});
  // The times are derived from the anchors: interval 0 runs from a1's start 160 to a2's end 300,
  // and interval 1 runs from a0's start 100 to 300. The 5 in the second column is the value passed
  // to build_protected_interval_rows.
  const std::vector<std::string> expected = {
      "protected-interval-0\t5\t2\tgraph_replay_unit\tno_cross\tanchor-1\tanchor-2\treplay-unit-0\t0\t160\t300"
      "\tsupported\texact_replay_anchor_bounds",
      "protected-interval-1\t5\t2\tunknown\tunknown\tanchor-0\tanchor-2\tNULL\t0\t100\t300\ttyped_open"
      "\tprotected_bounds_without_replay_unit",
  };
  EXPECT_EQ(interval_lines(build_protected_interval_rows(b.profile, 5)), expected);
}

// Only anchors that carry a replay_unit_id get a row. The plain anchor-0 is skipped, and anchor-1
// yields a row whose 2 is the build argument and whose 3 is the anchor's device_id.
TEST(ProtectedIntervalRows, ReplayUnitAnchorsOnlyForAnchorsInsideAUnit) {
  ProfileBuilder b;
  const ReplayUnitId unit = b.replay_unit(b.event(0, 1, 0, 10));
  AnchorRow inside;
  inside.replay_unit_id = unit;
  inside.device_id = 3;
  b.anchor(0, 0, 1);
  b.profile.anchors.append(inside);
  const std::vector<ReplayUnitAnchorRow> rows = build_replay_unit_anchor_rows(b.profile, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(row_cells_text(replay_unit_anchor_columns(), rows[0]), "replay-unit-0\tanchor-1\t2\t3");
}

// Intervals and replay-unit anchors do not depend on the events: a profile
// without events still has them, and one without units or intervals has
// decisions only.
TEST(ProtectedIntervalRows, BundleListsAreIndependent) {
  {
    ProfileBuilder b;
    const AnchorId a = b.anchor(0, 0, 5);
    // The interval starts and ends on the same anchor, so it covers that one anchor; the profile
    // has no events, so no decision can come from them.
    b.profile.protected_intervals.append({.first_anchor_id = a, .last_anchor_id = a, .evidence_source_ref_id = b.source});
    AnchorRow inside;
    // Points at unit 0, which the next statement creates.
    inside.replay_unit_id = ReplayUnitId{0};
    b.profile.replay_units.append({.source_ref_id = b.source});
    b.profile.anchors.append(inside);
    const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
    EXPECT_TRUE(rows.decisions.empty());
    EXPECT_EQ(rows.protected_intervals.size(), 1u);
    EXPECT_EQ(rows.replay_unit_anchors.size(), 1u);
  }
  {
    ProfileBuilder b;
    b.task(0, 0, 5, "KERNEL_AIVEC");
    b.event(0, 1, 5, 6);
    // One task and one event give two decisions, but with no units or intervals both sidecar lists
    // stay empty.
    const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
    EXPECT_EQ(rows.decisions.size(), 2u);
    EXPECT_TRUE(rows.protected_intervals.empty());
    EXPECT_TRUE(rows.replay_unit_anchors.empty());
  }
}

TEST(ProtectedIntervalRows, ReplayUnitIdsAreUnsignedDecimals) {
  EXPECT_EQ(format_replay_unit_id(ReplayUnitId{0}), "replay-unit-0");
  // One below the uint32 maximum still prints as a plain unsigned decimal, with no sign or
  // wraparound.
  EXPECT_EQ(format_replay_unit_id(ReplayUnitId{4294967294u}), "replay-unit-4294967294");
}

}  // namespace
}  // namespace quillmoth
