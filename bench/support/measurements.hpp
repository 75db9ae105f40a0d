#pragma once

#include <benchmark/benchmark.h>

#include "ascend_profile_writer.hpp"
#include "support/collecting_reporter.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoth::bench {

// Current and peak resident memory of this process, in bytes (VmRSS and
// VmHWM of /proc/self/status).
std::uint64_t resident_bytes();
std::uint64_t peak_resident_bytes();

// Starts the peak resident figure afresh from the current resident memory.
void reset_peak_resident();

// Runs `measure` in a child process and returns the `count` figures it
// returns there, so that one measurement's memory cannot colour another's.
// Throws std::runtime_error when the child fails or gives another count.
std::vector<std::uint64_t> measure_in_child(std::size_t count,
                                            const std::function<std::vector<std::uint64_t>()>& measure);

// The Ascend database a benchmark runs on, from its command line: "--db
// PATH" names an existing one, else one of "--tasks N" tasks (default
// `default_tasks`) is generated into a temporary folder that goes with the
// object. Hands the remaining arguments to Google Benchmark.
class BenchDatabase {
 public:
  BenchDatabase(int argc, char** argv, std::uint64_t default_tasks);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<GeneratedAscendDatabase> generated_;
};


}  // namespace quillmoth::bench
