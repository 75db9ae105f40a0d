// ascend_gen --tasks N --out PATH [--split]
//
// Writes a synthetic monolithic Ascend profiler database of N TASK rows, or
// with --split a split profile directory of N AscendTask rows, for
// benchmarks and by-hand checks of the Ascend loaders.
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
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tasks" && i + 1 < argc) {
      tasks = std::stoull(argv[++i]);
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--split") {
      split = true;
    } else {
      usage = true;
    }
  }
  if (usage || tasks == 0 || out.empty()) {
    std::cerr << "usage: ascend_gen --tasks N --out PATH [--split]\n";
    return 2;
  }
  try {
    if (split) {
      quillmoth::bench::write_ascend_split_profile(out, tasks);
    } else {
      quillmoth::bench::write_ascend_profile(out, tasks);
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
