#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/program_entry.hpp"
#include "cli/run_one_input.hpp"
#include "model/output_file_beside.hpp"

namespace quillmoth::testing {

// What a run of the program in this process ended with: its status and the
// first line it wrote on standard error.
struct InProcessRun {
  int status = -1;
  std::string first_err_line;
};

// Runs `quillmoth WORDS...` in this process, as main would.
inline InProcessRun run_quillmoth_in_process(std::vector<std::string> words) {
  words.insert(words.begin(), "quillmoth");
  const ArgumentVector args(std::move(words));
  const StreamCapture capture;
  InProcessRun run;
  run.status = run_program(args.argc(), args.argv(), run_one_input);
  run.first_err_line = capture.first_err_line();
  return run;
}

// The failure points of a run of `total` operations: every one from 1 when
// there are at most `most`, else `most` points spread evenly from the
// first to the last.
inline std::vector<std::uint64_t> failure_points(std::uint64_t total, std::uint64_t most) {
  std::vector<std::uint64_t> points;
  if (total <= most) {
    for (std::uint64_t n = 1; n <= total; ++n) points.push_back(n);
    return points;
  }
  for (std::uint64_t i = 0; i < most; ++i) points.push_back(1 + i * (total - 1) / (most - 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// While alive, every step of every output file (open, write, sync, close,
// rename) is counted, and the `fail_at`-th (1-based; 0 never) fails with
// the errno value `error`.
class FailingOutputFileStep {
 public:
  FailingOutputFileStep(std::uint64_t fail_at, int error) {
    steps_ = 0;
    fail_at_ = fail_at;
    error_ = error;
    output_file_testing::set_fault_hook(&FailingOutputFileStep::step);
  }
  ~FailingOutputFileStep() { output_file_testing::set_fault_hook(nullptr); }
  FailingOutputFileStep(const FailingOutputFileStep&) = delete;
  FailingOutputFileStep& operator=(const FailingOutputFileStep&) = delete;

  std::uint64_t steps() const { return steps_.load(); }

 private:
  static int step(OutputFileStep) { return ++steps_ == fail_at_ ? error_ : 0; }

  static inline std::atomic<std::uint64_t> steps_{0};
  static inline std::uint64_t fail_at_ = 0;
  static inline int error_ = 0;
};

// Every file below the folder but `keep`, removed, so that what one failing
// run left cannot be blamed on the next.
inline void remove_all_but(const std::filesystem::path& folder, const std::string& keep) {
  for (const std::string& name : files_under(folder)) {
    if (name != keep) std::filesystem::remove(folder / name);
  }
}

}  // namespace quillmoth::testing
