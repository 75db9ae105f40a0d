/*
 * Runs the whole pipeline over the fixture and sample profiles and checks the number of rows at
 * each stage. It loads each input, builds flat anchors under the program's rule set, and then
 * derives the timeline event rows, sidecar anchor rows, attributed anchor windows, the cost
 * breakdown and the symbol normalizations. Each anchor's total cost must equal its own time plus
 * the time of its auxiliary links. The program binary is then run with each dump option, and its
 * non-header output lines are counted against the same numbers. Inputs missing on disk are skipped
 * and reported together at the end.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_test_support.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "cli/input_loading.hpp"
#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

// A private copy of the sample (or of a fixture database, named
// "fixture:NAME"); none, noted, when the sample is absent.
std::optional<std::string> copy_input(const testing::TempDir& dir, const std::string& input,
                                      testing::AbsentSamples& absent) {
  // The prefix "fixture:" is eight bytes long, so the rest of the input names the fixture
  // database.
  if (input.starts_with("fixture:")) return testing::fixture_db(dir, input.substr(8));
  // When the sample is absent this gives no path and `absent` records the name, letting the loop
  // skip the input.
  return absent.copy(dir, input);
}

struct Dump {
  int status = -1;
  // Lines starting with "#" are counted only in `lines`, so `rows` holds the data lines alone.
  std::size_t rows = 0;  // lines that are not "# ..." headers
  std::vector<std::string> lines;
};

// The path is shell-quoted because it is joined into one command string after the option.
Dump run_profile_dump(const testing::TempDir& dir, const std::string& option, const std::string& path) {
  const testing::ProgramRun run =
      testing::run_program(dir, QUILLMOTH_PROFILE_DUMP, option + " " + testing::shell_quote(path));
  Dump dump;
  dump.status = run.status;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) != 0) ++dump.rows;
    dump.lines.push_back(line);
  }
  return dump;
}

// Per input, under the program's rule set: how many event, anchor and
// auxiliary link rows it gives: the copies (MEMCPY_ASYNC tasks, CUDA memory
// copies) are charged to the anchors after them.
TEST(SampleRows, CountsAndCostConservation) {
  struct Case {
    const char* input;
    std::size_t events;
    std::size_t anchors;
    std::size_t links;
  };
  const Case cases[] = {
      {"fixture:ascend_small", 14, 11, 0},
      {"nsys/gaussian-elimination.sqlite", 32779, 8190, 3},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", 41, 5, 1},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", 554, 196, 24},
      {"ascend/level0_rank1_ascend_pytorch_profiler_1.db", 554, 196, 24},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", 556, 196, 24},
  };
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::optional<std::string> path = copy_input(dir, c.input, absent);
    if (!path) continue;
    NativeIr profile = load_profile_of_kind(resolve_source_kind("auto", *path), *path, 1, false);
    RulePolicySet rules = testing::run_rule_set();
    // The summary's task classifications are passed on to the window build below, so anchors must
    // be built before the windows.
    const FlatAnchorBuildSummary summary = build_flat_anchors(profile, rules);

    const TimelineEventRows events = build_timeline_event_rows(profile, 0);
    const SidecarAnchorRowList anchors = build_sidecar_anchor_rows(profile, 0);
    // A fresh rule set is passed here rather than the `rules` given to `build_flat_anchors`.
    const AnchorWindows windows =
        build_attributed_anchor_windows(profile, testing::run_rule_set(), 0, &summary.task_classifications);
    const AnchorCostBreakdownRowList breakdown = build_anchor_cost_breakdown(profile, windows);
    const SymbolNormalizationRows symbols = build_anchor_symbol_normalizations(profile, 0);
    EXPECT_EQ(events.events.size(), c.events) << c.input;
    // Every event row has exactly one source row, so both lists share the expected count.
    EXPECT_EQ(events.sources.size(), c.events) << c.input;
    EXPECT_EQ(anchors.size(), c.anchors) << c.input;
    EXPECT_EQ(windows.aux_links.size(), c.links) << c.input;
    EXPECT_EQ(symbols.anchors.size(), c.anchors) << c.input;
    ASSERT_EQ(breakdown.size(), c.anchors) << c.input;

    // Every anchor's total is its own time plus the time of its links.
    std::map<std::uint32_t, double> linked_us;
    // Links name their anchor by id, while breakdown rows use the anchor index; the aux slots
    // supply the mapping, and `at` throws if a link's anchor has no slot.
    std::map<std::string, std::uint32_t> idx_of_anchor;
    for (const AnchorAuxSlotRow& slot : windows.aux_slots) idx_of_anchor[slot.anchor_id] = slot.anchor_idx;
    for (const AuxLinkRow& link : windows.aux_links) linked_us[idx_of_anchor.at(link.anchor_id)] += link.aux_dur_us;
    for (const AnchorCostBreakdownRow& row : breakdown) {
      // Exact equality, not near equality, is expected for total = self + aux.
      EXPECT_EQ(row.total_us, row.self_us + row.aux_us) << c.input << " anchor_idx " << row.anchor_idx;
      EXPECT_DOUBLE_EQ(row.aux_us, linked_us[row.anchor_idx]) << c.input << " anchor_idx " << row.anchor_idx;
      EXPECT_GE(row.self_us, 0.0) << c.input << " anchor_idx " << row.anchor_idx;
    }

    // The dumps print the same rows, each list after its header.
    const std::map<std::string, std::size_t> dumped_rows = {
        {"--event-rows", 2 * c.events},
        {"--anchor-rows", c.anchors},
        {"--aux-slots", windows.aux_slots.size() + c.links},
        {"--cost-breakdown", c.anchors},
        {"--symbol-normalization", 1 + symbols.rules.size() + c.anchors},
    };
    for (const auto& [option, rows] : dumped_rows) {
      const Dump dump = run_profile_dump(dir, option, *path);
      EXPECT_EQ(dump.status, 0) << c.input << " " << option;
      EXPECT_EQ(dump.rows, rows) << c.input << " " << option;
    }
  }
  // The skip comes after the loop, so the inputs that were present are still checked before the
  // absent ones are reported.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
