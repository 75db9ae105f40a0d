#pragma once

// Figures the benchmarks print beside their timings: peak resident memory
// of one run, and each benchmark's time collected by name.

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth::bench {

inline std::uint64_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Peak resident memory of a child process that does nothing but `work`.
template <class Work>
std::uint64_t peak_resident_bytes_of(const Work& work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    std::uint64_t bytes = 0;
    try {
      work();
      bytes = peak_resident_kib() * 1024;
    } catch (const std::exception& error) {
      std::cerr << "error: " << error.what() << "\n";
    }
    const ssize_t written = write(fds[1], &bytes, sizeof bytes);
    _exit(written == sizeof bytes ? 0 : 1);
  }
  close(fds[1]);
  std::uint64_t bytes = 0;
  const ssize_t got = read(fds[0], &bytes, sizeof bytes);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof bytes || bytes == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measuring run failed");
  }
  return bytes;
}

// The console report, keeping each benchmark's real time in milliseconds by name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Names carry suffixes such as "/iterations:3/real_time": keep the part before them.
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/iterations:"));
      milliseconds[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace quillmoth::bench
