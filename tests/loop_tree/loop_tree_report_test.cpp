// The Markdown loop-tree report as the program writes it: exact bytes for
// two small hipprof runs and for every real sample (tests/loop_tree/golden/;
// QUILLMOTH_UPDATE_GOLDEN=1 rewrites them after a deliberate change), the
// device selection, the summary lines and the timing lines.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

struct ReportRun {
  int status = -1;
  std::string report;
  std::string err;
};

// `quillmoth INPUT --no-aug-db --loop-tree-out - ARGS`, with the folder of
// the run written as "<dir>" so that the report does not depend on it.
ReportRun run_loop_tree(const TempDir& dir, const std::string& input, const std::string& args) {
  const std::string out = dir.file("report.md");
  const std::string err = dir.file("stderr.txt");
  const std::string command = std::string("'") + QUILLMOTH_PROGRAM + "' '" + input + "' --no-aug-db --loop-tree-out - " +
                              args + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  std::string report = read_file(out);
  const std::string folder = dir.path().string();
  for (std::size_t at = report.find(folder); at != std::string::npos; at = report.find(folder, at)) {
    report.replace(at, folder.size(), "<dir>");
  }
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, report, read_file(err)};
}

fs::path golden_path(const std::string& name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

TEST(LoopTreeReport, PinsTheReportsOfTwoSmallRuns) {
  struct Case {
    const char* fixture;
    const char* args;
    const char* golden;
  };
  // A Fan1, Fan2 loop between two other kernels, both sections; and a
  // profile of two devices, each device's report on its own.
  const Case cases[] = {
      {"grammar_debug_loop", "--loop-tree-view both --loop-tree-db-label loop", "grammar_debug_loop.md"},
      {"loop_tree_two_devices", "--loop-tree-view both --loop-tree-device-id 1 --loop-tree-db-label two",
       "loop_tree_two_devices_d1.md"},
      {"loop_tree_two_devices", "--loop-tree-view expanded --loop-tree-device-id 0 --loop-tree-db-label 'a|b`c'",
       "loop_tree_two_devices_d0.md"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const ReportRun run = run_loop_tree(dir, testing::fixture_db(dir, c.fixture), c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no summary lines when the report goes to standard output";
    if (std::getenv("QUILLMOTH_UPDATE_GOLDEN") != nullptr) testing::write_file(golden_path(c.golden), run.report);
    EXPECT_EQ(run.report, read_file(golden_path(c.golden))) << c.golden;
  }
}

TEST(LoopTreeReport, SeveralDevicesNeedOneAskedFor) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"", "error: profile DB contains multiple devices; select one with --loop-tree-device-id when "
           "--loop-tree-out is given\n"},
      {"--loop-tree-device-id 7", "error: no native_report_tree rows for device 7; available devices: 0, 1\n"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const ReportRun run = run_loop_tree(dir, testing::fixture_db(dir, "loop_tree_two_devices"), c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_EQ(run.report, "") << "nothing is written before the device is known";
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.message);
  }
}

// Written to a file, the report is followed by its summary lines; under
// --timings the loop-tree timing lines come in their fixed order.
TEST(LoopTreeReport, SummaryAndTimingLinesOfAWrittenReport) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "loop_tree_two_devices");
  const std::string path = dir.file("out/tree.md");
  const std::string err = dir.file("stderr.txt");
  const std::string command = std::string("'") + QUILLMOTH_PROGRAM + "' '" + input + "' --no-aug-db --loop-tree-out '" +
                              path + "' --loop-tree-device-id 1 --loop-tree-view expanded --timings 2>'" + err + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(err);
  EXPECT_EQ(read_file(path).rfind("# Loop Tree (v2)\n", 0), 0u);

  std::vector<std::string> keys;
  std::string summary;
  std::istringstream lines(read_file(err));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("timing loop_tree_", 0) == 0) {
      const std::string key = line.substr(7, line.find('=') - 7);
      if (key.rfind("loop_tree_grammar_", 0) != 0 || keys.empty() || keys.back() != "loop_tree_grammar_*") {
        keys.push_back(key.rfind("loop_tree_grammar_", 0) == 0 ? "loop_tree_grammar_*" : key);
      }
    } else if (line.rfind("timing ", 0) != 0 && line.rfind("hygon", 0) != 0) {
      summary += line + "\n";
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"loop_tree_tokens_ms", "loop_tree_device_count", "loop_tree_grammar_*",
                                            "loop_tree_structural_projection_ms_device", "loop_tree_grammar_*",
                                            "loop_tree_structural_projection_ms_device", "loop_tree_aux_rows_ms",
                                            "loop_tree_coverage_rows_ms", "loop_tree_rows_ms",
                                            "loop_tree_markdown_ms"}));
  EXPECT_EQ(summary, "wrote loop tree: " + path + "\n  source_db: " + input +
                         "\n  input_format: hygon_sqlite\n  human_view: expanded\n  device_id: 1\n");
}

constexpr const char* kSamples[] = {
    "nsys/gaussian-elimination.sqlite", "nsys/nsight-2025.5.2-graph-trace.sqlite",
    "ascend/level0_rank0_ascend_pytorch_profiler_0.db", "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
    "ascend/level1_rank0_ascend_pytorch_profiler_0.db"};

// Each sample's report, both sections, pinned byte for byte.
TEST(LoopTreeReport, PinsTheReportOfEverySample) {
  int samples = 0;
  for (const char* relative : kSamples) {
    const TempDir dir;
    const auto sample = testing::copy_sample(dir, relative);
    if (!sample) continue;
    ++samples;
    const ReportRun run = run_loop_tree(dir, *sample, "--loop-tree-view both --loop-tree-db-label sample");
    ASSERT_EQ(run.status, 0) << relative << ": " << run.err;
    const fs::path golden = golden_path("samples/" + fs::path(relative).filename().string() + ".md");
    if (std::getenv("QUILLMOTH_UPDATE_GOLDEN") != nullptr) testing::write_file(golden, run.report);
    EXPECT_EQ(run.report, read_file(golden)) << relative;
  }
  if (samples == 0) GTEST_SKIP() << "the samples are absent from ../shared/samples";
}

// The Gaussian elimination's 8190 kernels are 4095 rounds of Fan1, Fan2.
TEST(LoopTreeReport, GaussianEliminationIsOneRepeatOfFan1ThenFan2) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(sample, dir, "nsys/gaussian-elimination.sqlite");
  const ReportRun run = run_loop_tree(dir, sample, "--loop-tree-view expanded");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& report = run.report;
  const std::size_t root = report.find("## Expanded Root\n");
  ASSERT_NE(root, std::string::npos) << report;
  std::vector<std::string> trees;
  std::istringstream lines(report.substr(root));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("N0", 0) == 0 || line.rfind("  ", 0) == 0) trees.push_back(line.substr(0, line.find("  ", line.find_first_not_of(' '))));
  }
  EXPECT_EQ(trees, (std::vector<std::string>{"N001 Seq", "  N002 Rep x4095", "    N003 Fan1", "    N004 Fan2"}));
  EXPECT_EQ(report.find("Compact Grammar Summary"), std::string::npos);
}

}  // namespace
}  // namespace quillmoth
