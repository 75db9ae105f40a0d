#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillmoth::bench {

// Prints each run as the console does and keeps its real time per
// iteration (in the benchmark's unit) under its name, without suffixes such
// as "/iterations:3/real_time", so a program can print ratios of its runs.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      milliseconds[name.substr(0, name.find("/iterations:"))] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace quillmoth::bench
