/*
 * Tests two parts of the loop tree report header. select_loop_tree_device returns the asked
 * device, or the only one present, and otherwise fails with a message naming the devices or their
 * absence. build_loop_tree_report_header counts trace events, replay composition regions by status
 * and replay units. It also maps the view argument to a human view and sets the row limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "loop_tree/loop_tree_report_header.hpp"
#include "model/native_ir.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::TempDir;

TEST(LoopTreeDevice, TheAskedOrOnlyDeviceWithReportRows) {
  struct Case {
    std::vector<std::uint32_t> devices;
    bool asked;
    std::uint32_t asked_device;
    std::string result;  // the device, or the failure
  };
  // Without an asked device, only a single device is accepted. An asked device must be in the
  // list. An empty list fails the same way whether or not a device was asked.
  const Case cases[] = {
      {{4}, false, 0, "4"},
      {{0, 4}, true, 4, "4"},
      {{0, 4}, false, 0,
       "profile DB contains multiple devices; select one with --loop-tree-device-id when --loop-tree-out is given"},
      {{0, 4}, true, 2, "no native_report_tree rows for device 2; available devices: 0, 4"},
      {{}, true, 0, "no native_report_tree rows to render"},
      {{}, false, 0, "no native_report_tree rows to render"},
  };
  for (const Case& c : cases) {
    std::string result;
    // message_of captures the failure text; result stays empty when selection fails, so the check
    // compares whichever was produced.
    const std::string failure =
        message_of([&] { result = std::to_string(select_loop_tree_device(c.devices, c.asked, c.asked_device)); });
    EXPECT_EQ(result.empty() ? failure : result, c.result);
  }
}

TEST(LoopTreeHeader, CountsRegionsAndExactReplayUnits) {
  const TempDir dir;
  fs::create_directories(dir.path() / "rank3");
  NativeIr profile;
  for (int i = 0; i < 3; ++i) profile.trace_events.append({});
  // This region has default fields and counts as recognized_complete_pattern; it is the one the
  // first replay unit points to.
  const ReplayCompositionRegionId region = profile.replay_composition_regions.append({});
  for (const ReplayCompositionStatus status :
       {ReplayCompositionStatus::unrecognized_incomplete_tail, ReplayCompositionStatus::unrecognized_body_mismatch,
        ReplayCompositionStatus::unrecognized_incomplete_tail}) {
    profile.replay_composition_regions.append({.status = status});
  }
  // The unit tied to the recognized region is the single exact unit; the default unit counts only
  // toward replay_unit_count.
  profile.replay_units.append({.replay_composition_region_id = region});
  profile.replay_units.append({});

  AnalysisOptions analysis;
  analysis.db_index = 1;
  analysis.source_kind = "ascend_sqlite_split";
  analysis.input_format = "cann_split_profile";
  analysis.source_path = dir.file("rank3");
  // Device 4 is passed in directly; the view both selects the combined human view, and limits of
  // 40 and 8 are expected.
  const LoopTreeReportHeader header = build_loop_tree_report_header(profile, analysis, "db02_rank3", "both", 4);
  EXPECT_EQ(header.db_label, "db02_rank3");
  EXPECT_EQ(header.source_db, dir.file("rank3"));
  EXPECT_EQ(header.db_idx, 1);
  EXPECT_TRUE(header.has_device);
  EXPECT_EQ(header.device_id, 4u);
  EXPECT_EQ(header.trace_event_count, 3u);
  EXPECT_EQ(header.region_count, 4u);
  EXPECT_EQ(header.recognized_region_count, 1u);
  EXPECT_EQ(header.unrecognized_region_count, 3u);
  EXPECT_EQ(header.replay_unit_count, 2u);
  EXPECT_EQ(header.exact_replay_unit_count, 1u);
  // Counts are keyed by status name in sorted order, with the two incomplete tails merged into one
  // count of 2.
  EXPECT_EQ(header.region_status_counts,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"recognized_complete_pattern", 1},
                                                                {"unrecognized_body_mismatch", 1},
                                                                {"unrecognized_incomplete_tail", 2}}));
  EXPECT_EQ(header.human_view, LoopTreeHumanView::compact_grammar_and_expanded_tree);
  EXPECT_EQ(header.family_row_limit, 40u);
  EXPECT_EQ(header.rhs_prefix_limit, 8u);

  // The label is taken as passed, and compact or expanded select the single views.
  const LoopTreeReportHeader compact = build_loop_tree_report_header(profile, analysis, "mine", "compact", 4);
  EXPECT_EQ(compact.db_label, "mine");
  EXPECT_EQ(compact.human_view, LoopTreeHumanView::compact_grammar);
  EXPECT_EQ(build_loop_tree_report_header(profile, analysis, "x", "expanded", 4).human_view,
            LoopTreeHumanView::expanded_tree);
}

}  // namespace
}  // namespace quillmoth
