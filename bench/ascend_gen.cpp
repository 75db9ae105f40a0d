// ascend_gen --tasks N --out PATH [--split] [--context-steps N]
//
// Writes a synthetic monolithic Ascend profiler database of N TASK rows, or
// with --split a split profile directory of N AscendTask rows, for
// benchmarks and by-hand checks of the Ascend loaders. --context-steps adds
// PYTORCH_API execution markers over the first N steps' CANN_API launches
// and their scheduler context file PATH.context.jsonl (monolithic only).
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "support/ascend_profile_writer.hpp"
#include "support/ascend_split_profile_writer.hpp"

int main(int argc, char** argv) {
  std::uint64_t tasks = 0;
  std::string out;
  bool split = false;
  std::uint64_t context_steps = 0;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tasks" && i + 1 < argc) {
      tasks = std::stoull(argv[++i]);
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--context-steps" && i + 1 < argc) {
      context_steps = std::stoull(argv[++i]);
    } else if (arg == "--split") {
      split = true;
    } else {
      usage = true;
    }
  }
  if (usage || tasks == 0 || out.empty() || (split && context_steps > 0)) {
    std::cerr << "usage: ascend_gen --tasks N --out PATH [--split] [--context-steps N]\n";
    return 2;
  }
  try {
    if (split) {
      quillmoth::bench::write_ascend_split_profile(out, tasks);
    } else {
      quillmoth::bench::write_ascend_profile(out, tasks, context_steps);
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
