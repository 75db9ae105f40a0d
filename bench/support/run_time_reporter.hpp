#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillmoth::bench {

// Prints each run as the console reporter does and keeps its time per
// iteration in milliseconds, so a program can print its ratios after the run.
// A run is kept under its registered name followed by its arguments
// ("ascend_load/threads:4"), without the run settings such as
// "/iterations:3/real_time".
class RunTimeReporter : public benchmark::ConsoleReporter {
 public:
  // Wall time, or the CPU time of the benchmark thread (steadier on a shared machine).
  enum class Clock { real, cpu };

  explicit RunTimeReporter(Clock clock = Clock::real) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double time = clock_ == Clock::real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
      milliseconds_[name] = time * to_milliseconds(run.time_unit);
    }
  }

  // The milliseconds of the named benchmark; 0 when it did not run.
  double milliseconds(const std::string& name) const {
    const auto found = milliseconds_.find(name);
    return found == milliseconds_.end() ? 0.0 : found->second;
  }

 private:
  static double to_milliseconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1.0;
      case benchmark::kSecond: return 1e3;
    }
    return 1.0;
  }

  Clock clock_;
  std::map<std::string, double> milliseconds_;
};

}  // namespace quillmoth::bench
