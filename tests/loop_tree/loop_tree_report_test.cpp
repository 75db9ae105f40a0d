// The Markdown loop-tree report as the program writes it: exact bytes for
// two small hipprof runs and for every real sample (tests/loop_tree/golden/;
// QUILLMOTH_UPDATE_GOLDEN=1 rewrites them after a deliberate change), the
// device selection, the summary lines and the timing lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/golden_file.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::golden_text;
using testing::ProgramRun;
using testing::read_file;
using testing::shell_quote;
using testing::TempDir;

// `quillmoth INPUT --no-aug-db --loop-tree-out - ARGS`, with the folder of
// the run written as "<dir>" in the report so that it does not depend on it.
ProgramRun run_loop_tree(const TempDir& dir, const std::string& input, const std::string& args) {
  ProgramRun run =
      testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(input) + " --no-aug-db --loop-tree-out - " + args);
  run.out = testing::replace_all(std::move(run.out), dir.path().string(), "<dir>");
  return run;
}

std::string golden_path(const std::string& name) { return "tests/loop_tree/golden/" + name; }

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
    const ProgramRun run = run_loop_tree(dir, testing::fixture_db(dir, c.fixture), c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no summary lines when the report goes to standard output";
    EXPECT_EQ(run.out, golden_text(golden_path(c.golden), run.out)) << c.golden;
  }
}

// Graph launches of two ACLGraph graphs in turn, three times: the report's
// ACLGraph section counts their composition regions and exact replays.
TEST(LoopTreeReport, PinsTheReportOfAnAclGraphCompositionRun) {
  struct Case {
    const char* fixture;
    const char* args;
    const char* golden;
  };
  const Case cases[] = {
      {"aclgraph_two_graphs", "--loop-tree-view both --loop-tree-db-label aclgraph", "aclgraph_two_graphs.md"},
      {"aclgraph_layered_model", "--loop-tree-view both --loop-tree-device-id 0 --loop-tree-db-label layered",
       "aclgraph_layered_model_d0.md"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const fs::path input = dir.path() / "run/p.db";
    fs::create_directories(dir.path() / "run/host/sqlite");
    fs::rename(testing::fixture_db(dir, c.fixture), input);
    fs::rename(testing::fixture_db(dir, std::string(c.fixture) + "_stream_info"), dir.path() / "run/host/sqlite/stream_info.db");
    const ProgramRun run = run_loop_tree(dir, input.string(), c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("## ACLGraph Reconstruction"), std::string::npos) << c.fixture;
    EXPECT_EQ(run.out, golden_text(golden_path(c.golden), run.out)) << c.golden;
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
  // The database output, written before the report, must not be written
  // either: the selection is checked before any output.
  for (const Case& c : cases) {
    for (const bool with_database : {false, true}) {
      const TempDir dir;
      const std::string database = dir.file("c.db");
      const std::string args = std::string(c.args) + (with_database ? " --compat-db-out " + shell_quote(database) : "");
      const ProgramRun run = run_loop_tree(dir, testing::fixture_db(dir, "loop_tree_two_devices"), args);
      EXPECT_NE(run.status, 0) << args;
      EXPECT_EQ(run.out, "") << "nothing is written before the device is known";
      EXPECT_FALSE(fs::exists(database)) << args;
      EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.message) << args;
    }
  }
}

// Without a database output only the asked device's structure is recovered;
// with one, every device is, and the report must not tell them apart.
TEST(LoopTreeReport, OneDeviceReportIsTheSameWhenEveryDeviceIsRecovered) {
  const TempDir dir;
  const ProgramRun run = run_loop_tree(dir, testing::fixture_db(dir, "loop_tree_two_devices"),
                                       "--loop-tree-view both --loop-tree-device-id 1 --loop-tree-db-label two "
                                       "--compat-db-out " + shell_quote(dir.file("c.db")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, golden_text(golden_path("loop_tree_two_devices_d1.md"), run.out));
}

// Written to a file, the report is followed by its summary lines; under
// --timings the loop-tree timing lines come in their fixed order, one device's
// lines for the asked device only.
TEST(LoopTreeReport, SummaryAndTimingLinesOfAWrittenReport) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "loop_tree_two_devices");
  const std::string path = dir.file("out/tree.md");
  const ProgramRun run = testing::run_program(dir, QUILLMOTH_PROGRAM,
                                              shell_quote(input) + " --no-aug-db --loop-tree-out " + shell_quote(path) +
                                                  " --loop-tree-device-id 1 --loop-tree-view expanded --timings");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(path).rfind("# Loop Tree (v2)\n", 0), 0u);

  std::vector<std::string> keys;
  std::string summary;
  std::istringstream lines(run.err);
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
  // Only the asked device runs its grammar.
  EXPECT_EQ(keys, (std::vector<std::string>{"loop_tree_tokens_ms", "loop_tree_device_count", "loop_tree_grammar_*",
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
  testing::AbsentSamples absent;
  for (const char* relative : kSamples) {
    const TempDir dir;
    const auto sample = absent.copy(dir, relative);
    if (!sample) continue;
    const ProgramRun run = run_loop_tree(dir, *sample, "--loop-tree-view both --loop-tree-db-label sample");
    ASSERT_EQ(run.status, 0) << relative << ": " << run.err;
    const std::string golden = golden_path("samples/" + fs::path(relative).filename().string() + ".md");
    EXPECT_EQ(run.out, golden_text(golden, run.out)) << relative;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// The Gaussian elimination's 8190 kernels are 4095 rounds of Fan1, Fan2.
TEST(LoopTreeReport, GaussianEliminationIsOneRepeatOfFan1ThenFan2) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(sample, dir, "nsys/gaussian-elimination.sqlite");
  const ProgramRun run = run_loop_tree(dir, sample, "--loop-tree-view expanded");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& report = run.out;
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
