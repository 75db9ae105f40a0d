#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include "ascend_profile_writer.hpp"
#include "model/timing.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth::bench {

// Current and peak resident memory of this process, in bytes (VmRSS and
// VmHWM of /proc/self/status).
std::uint64_t resident_bytes();
std::uint64_t peak_resident_bytes();

// The middle value of timings taken by turns (the upper middle of an even
// count), steadier than their mean on a shared machine.
double median_of(std::vector<double> values);

// The milliseconds `work` takes, started after a sync so that the writes of
// an earlier run are not paid by this one.
template <class Work>
double timed_after_sync(const Work& work) {
  sync();
  const Stopwatch watch;
  work();
  return watch.elapsed_ms();
}

// Starts the peak resident figure afresh from the current resident memory.
void reset_peak_resident();

// Runs `measure` in a child process and returns the `count` figures it
// returns there, so that one measurement's memory cannot colour another's.
// Throws std::runtime_error when the child fails or gives another count.
std::vector<std::uint64_t> measure_in_child(std::size_t count,
                                            const std::function<std::vector<std::uint64_t>()>& measure);

// Peak resident memory of a child process that does nothing but `work`.
template <class Work>
std::uint64_t peak_resident_bytes_of(const Work& work) {
  return measure_in_child(1, [&work] {
    work();
    return std::vector<std::uint64_t>{peak_resident_bytes()};
  })[0];
}

// "--tasks N" and "<input_flag> PATH" of the command line; every other
// argument goes to Google Benchmark, which is initialised here.
struct BenchArguments {
  std::uint64_t tasks = 2000000;
  std::string input;  // empty: generate one
};

BenchArguments read_bench_arguments(int argc, char** argv, std::string_view input_flag,
                                    std::uint64_t default_tasks = 2000000);

// The Ascend database a benchmark runs on, from its command line: "--db
// PATH" names an existing one, else one of "--tasks N" tasks (default
// `default_tasks`) is generated into a temporary folder that goes with the
// object. Hands the remaining arguments to Google Benchmark.
class BenchDatabase {
 public:
  BenchDatabase(int argc, char** argv, std::uint64_t default_tasks);
  const std::string& path() const { return path_; }
  std::uint64_t tasks() const { return tasks_; }

 private:
  std::string path_;
  std::uint64_t tasks_ = 0;
  std::optional<GeneratedAscendDatabase> generated_;
};

}  // namespace quillmoth::bench
