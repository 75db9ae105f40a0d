/*
 * Runs the evidence-role pipeline on recorded sample profiles and on one fixture run directory,
 * and pins the resulting role counts. pipeline_roles builds attributed anchor windows and passes
 * them to build_evidence_role_rows, the way a per-input run does. count_roles folds the rows into
 * text-keyed maps, so whole distributions can be compared at once. Samples that cannot be loaded
 * are recorded in AbsentSamples, and QUILLMOTH_SKIP_IF_SAMPLES_ABSENT skips the test once the
 * checks for the samples that are present have run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "evidence_roles/evidence_role_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

// The evidence roles of an anchored profile as the pipeline decides them:
// the per-input run's switches, with the attributed anchor windows.
EvidenceRoleRows pipeline_roles(const NativeIr& profile) {
  const AnchorWindows windows = build_attributed_anchor_windows(profile, testing::run_rule_set(), 0);
  // Unlike the unit tests, which pass false and nullptr, this passes true and the window table
  // built just above.
  return build_evidence_role_rows(profile, testing::run_evidence_config(), 0, true, &windows);
}

// What the tables of a profile hold, counted: decisions by
// "final_role|rule_id|support_state", placements by kind and reason, issues
// by code.
struct RoleCounts {
  // Keys are final_role|rule_id|support_state, with each part rendered as text.
  std::map<std::string, std::size_t> decisions;
  // Keys are kind|reason, so the same kind is split further by the reason it was placed.
  std::map<std::string, std::size_t> placements;
  // Keyed by kind alone. A decision adds one count per placement, so these totals can exceed the
  // number of decisions.
  std::map<std::string, std::size_t> placement_kinds;
  std::map<std::string, std::size_t> issues;
};

// Each decision adds one decision count, one placement count per placement, and one issue count
// per issue. A decision with no placements or issues shows up only in the decisions map.
RoleCounts count_roles(const EvidenceRoleRows& rows) {
  RoleCounts counts;
  for (const EvidenceRoleDecision& d : rows.decisions) {
    ++counts.decisions[std::string(evidence_role_text(d.final_role)) + "|" + std::string(decision_rule_id(rows, d)) +
                       "|" + std::string(decision_support_state(rows, d))];
    for (const EvidenceRolePlacement& p : decision_placements(rows, d)) {
      ++counts.placements[std::string(evidence_placement_kind_text(p.kind)) + "|" +
                          std::string(placement_reason_text(p))];
      ++counts.placement_kinds[std::string(evidence_placement_kind_text(p.kind))];
    }
    for (const EvidenceRoleIssue& i : decision_issues(rows, d)) ++counts.issues[std::string(evidence_issue_code_text(i.code))];
  }
  return counts;
}

TEST(SampleEvidenceRoles, Level0Rank0) {
  testing::AbsentSamples absent;
  const testing::TempDir dir;
  const std::optional<NativeIr> profile =
      testing::anchored_sample(dir, "ascend/level0_rank0_ascend_pytorch_profiler_0.db", absent);
  // Checked before the profile is dereferenced, so an absent sample is skipped rather than used.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const EvidenceRoleRows rows = pipeline_roles(*profile);
  ASSERT_EQ(rows.decisions.size(), 554u);
  const RoleCounts counts = count_roles(rows);
  // These counts add up to the 554 decisions. The anchor entries sum to 496, matching the anchor
  // placement kind; the two transparent entries, 16 + 10, give the 26 issues; and the 24 auxiliary
  // decisions match the 24 auxiliary_link placements.
  const std::map<std::string, std::size_t> decisions = {
      {"anchor|ascend.compute.kernel_aivec|supported", 149},
      {"anchor|ascend.compute.kernel_aicore|supported", 31},
      {"anchor|ascend.compute.ai_core|supported", 5},
      {"anchor|ascend.compute.mix_aiv|supported", 5},
      {"anchor|ascend.compute.stars_common|supported", 2},
      {"anchor|system.communication_anchor|supported", 304},
      {"anchor|system.event_reconciliation|supported", 8},
      {"auxiliary|ascend.data_move.memcpy_async|supported", 24},
      {"transparent|ascend.sync.event_record|retained_unplaced", 16},
      {"transparent|ascend.sync.event_wait|retained_unplaced", 10},
  };
  EXPECT_EQ(counts.decisions, decisions);
  const std::map<std::string, std::size_t> kinds = {
      {"normalized_event", 554}, {"anchor", 496}, {"reconciliation_member", 16}, {"auxiliary_link", 24}};
  EXPECT_EQ(counts.placement_kinds, kinds);
  // Only 196 of the 496 anchor placements have the direct_event_anchor reason.
  EXPECT_EQ(counts.placements.at("anchor|direct_event_anchor"), 196u);
  EXPECT_EQ(counts.issues, (std::map<std::string, std::size_t>{{"omitted_event_without_auxiliary_link", 26}}));
  // The communication anchors: the 300 HCCL tasks and the 4 operations.
  std::size_t task_communication = 0;
  for (const EvidenceRoleDecision& d : rows.decisions) {
    // A valid task_id separates communication anchors that come from tasks from those that do not.
    if (d.rule == EvidenceRule::communication_anchor && d.task_id.valid()) ++task_communication;
  }
  EXPECT_EQ(task_communication, 300u);
}

TEST(SampleEvidenceRoles, CudaGraphTraceAndGaussian) {
  // Each sample is checked only if it loaded. The skip runs at the end, so one missing sample does
  // not prevent the other from being checked.
  testing::AbsentSamples absent;
  {
    const testing::TempDir dir;
    const std::optional<NativeIr> profile =
        testing::anchored_sample(dir, "nsys/nsight-2025.5.2-graph-trace.sqlite", absent);
    if (profile) {
      const EvidenceRoleRows rows = pipeline_roles(*profile);
      // Both events must be protected boundaries whose second placement is a replay-unit
      // membership. Only the prefix and suffix are pinned, so the unit number may vary.
      for (const std::uint32_t event : {39u, 40u}) {
        SCOPED_TRACE(event);
        const testing::SeenDecision seen = testing::seen_decision(rows, event);
        EXPECT_EQ(seen.final_role, "protected_boundary");
        ASSERT_GE(seen.placements.size(), 2u);
        EXPECT_TRUE(seen.placements[1].starts_with("replay_unit:replay-unit-"));
        EXPECT_TRUE(seen.placements[1].ends_with(":typed_composite_membership"));
      }
      std::vector<std::string> unit_anchors;
      for (const ReplayUnitAnchorRow& row : rows.replay_unit_anchors) {
        unit_anchors.push_back(row.replay_unit_id + "|" + row.anchor_id);
      }
      // The order of replay_unit_anchors is pinned, not just its contents.
      EXPECT_EQ(unit_anchors, (std::vector<std::string>{"replay-unit-0|anchor-3", "replay-unit-1|anchor-4"}));
    }
  }
  {
    const testing::TempDir dir;
    const std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
    if (profile) {
      const EvidenceRoleRows rows = pipeline_roles(*profile);
      EXPECT_EQ(rows.decisions.size(), 32779u);
      std::size_t anchors = 0;
      std::size_t unplaced = 0;
      for (const EvidenceRoleDecision& d : rows.decisions) {
        // The bools add as 0 or 1.
        anchors += d.final_role == EvidenceRole::anchor && d.support_state == EvidenceSupport::classification;
        unplaced += d.support_state == EvidenceSupport::retained_unplaced;
      }
      EXPECT_EQ(anchors, 8190u);
      // 8190 + 24586 = 32776, which leaves 3 of the 32779 decisions in neither count.
      EXPECT_EQ(unplaced, 24586u);
    }
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// Two captured graphs launched in turn, laid out as a run with its
// stream_info.db beside the profile.
TEST(SampleEvidenceRoles, AclGraphTwoGraphs) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  // The profile and its stream_info.db are laid out as a run directory, with the sidecar under
  // host/sqlite next to the main database's directory.
  const fs::path main = dir.path() / "run" / "p.db";
  const fs::path info = dir.path() / "run" / "host" / "sqlite" / "stream_info.db";
  fs::create_directories(info.parent_path());
  // Moves the fixture databases created in dir to the paths the loader expects.
  fs::rename(testing::fixture_db(dir, "aclgraph_two_graphs"), main);
  fs::rename(testing::fixture_db(dir, "aclgraph_two_graphs_stream_info"), info);
  NativeIr profile = load_profile_of_kind("ascend_sqlite_hot_path", main.string(), 1, false);
  RulePolicySet rules = testing::run_rule_set();
  // Flat anchors are built into the profile with the run rule set before roles are decided; the
  // other samples come from anchored_sample instead.
  build_flat_anchors(profile, rules);

  const EvidenceRoleRows rows = pipeline_roles(profile);
  const RoleCounts counts = count_roles(rows);
  std::size_t protected_composites = 0;
  // Sums protected composites over every support state, since the key's third part is not fixed.
  for (const auto& [key, count] : counts.decisions) {
    if (key.starts_with("protected_boundary|system.protected_composite|")) protected_composites += count;
  }
  EXPECT_EQ(protected_composites, 36u);
  EXPECT_EQ(counts.placements.at("replay_unit|exact_composite_membership"), 36u);
  EXPECT_EQ(counts.placement_kinds.at("protected_interval"), 36u);
  EXPECT_EQ(counts.placement_kinds.at("graph_body_member"), 12u);
  ASSERT_EQ(rows.protected_intervals.size(), 3u);
  // All three intervals must match a replay unit by exact anchor bounds.
  for (const SidecarProtectedIntervalRow& interval : rows.protected_intervals) {
    SCOPED_TRACE(interval.protected_interval_id);
    EXPECT_EQ(interval.support_state + "|" + interval.reason_code, "supported|exact_replay_anchor_bounds");
  }
}

}  // namespace
}  // namespace quillmoth
