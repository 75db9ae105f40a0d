// ascend_gen --tasks N --out PATH
//
// Writes a synthetic monolithic Ascend profiler database of N TASK rows for
// benchmarks and by-hand checks of the Ascend loader.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "support/ascend_profile_writer.hpp"

int main(int argc, char** argv) {
  std::uint64_t tasks = 0;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--tasks") {
      tasks = std::stoull(argv[i + 1]);
    } else if (arg == "--out") {
      out = argv[i + 1];
    } else {
      out.clear();
      break;
    }
  }
  if (tasks == 0 || out.empty() || argc != 5) {
    std::cerr << "usage: ascend_gen --tasks N --out PATH\n";
    return 2;
  }
  try {
    quillmoth::bench::write_ascend_profile(out, tasks);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
