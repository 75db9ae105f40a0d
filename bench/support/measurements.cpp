/*
 * Shared helpers for measuring memory and time and for reading a benchmark's command line. Memory
 * figures come from /proc/self/status. measure_in_child forks, so a measurement starts from a copy
 * of the process and its peak is its own, and the figures come back through a pipe. BenchDatabase
 * turns the parsed arguments into a database path, generating a database when none is named.
 */
#include "measurements.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace quillmoth::bench {

namespace {

// Returns the number after the first line starting with `key`, such as 1234 for "VmRSS:   1234 kB"
// (stoull skips the spaces and stops at " kB"), or 0 when no line has that prefix.
std::uint64_t status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

}  // namespace

// `values` must not be empty; for {4, 1, 3, 2} the sorted index 4 / 2 = 2 gives 3.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint64_t resident_bytes() { return status_kib("VmRSS:") * 1024; }

std::uint64_t peak_resident_bytes() { return status_kib("VmHWM:") * 1024; }

void reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::vector<std::uint64_t> measure_in_child(std::size_t count,
                                            const std::function<std::vector<std::uint64_t>()>& measure) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
  // The child leaves by _exit, so the parent's atexit handlers and unflushed stdio buffers do not
  // run a second time; any failure reaches the parent only as exit status 1.
  if (child == 0) {
    close(fds[0]);
    std::vector<std::uint64_t> figures;
    try {
      figures = measure();
    } catch (const std::exception& error) {
      std::cerr << "error: " << error.what() << "\n";
      _exit(1);
    }
    if (figures.size() != count) _exit(1);
    const ssize_t written = write(fds[1], figures.data(), static_cast<std::size_t>(bytes));
    _exit(written == bytes ? 0 : 1);
  }
  // Closing the parent's write end lets read return 0 once the child exits, instead of blocking
  // when the child wrote fewer bytes.
  close(fds[1]);
  std::vector<std::uint64_t> figures(count, 0);
  ssize_t got = 0;
  while (got < bytes) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(figures.data()) + got, static_cast<std::size_t>(bytes - got));
    if (n <= 0) break;
    got += n;
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measuring child process failed");
  }
  return figures;
}

BenchArguments read_bench_arguments(int argc, char** argv, std::string_view input_flag,
                                    std::uint64_t default_tasks) {
  BenchArguments arguments{.tasks = default_tasks, .input = {}};
  // Google Benchmark expects the program name first; a flag given last with no value falls through
  // to it.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--tasks" && i + 1 < argc) {
      arguments.tasks = std::stoull(argv[++i]);
    } else if (arg == input_flag && i + 1 < argc) {
      arguments.input = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  return arguments;
}

// tasks_ keeps the --tasks figure, or the default, even when --db names a database; generated_ is
// filled only when none is named.
BenchDatabase::BenchDatabase(int argc, char** argv, std::uint64_t default_tasks) {
  const BenchArguments arguments = read_bench_arguments(argc, argv, "--db", default_tasks);
  tasks_ = arguments.tasks;
  path_ = arguments.input;
  if (path_.empty()) path_ = generated_.emplace(arguments.tasks).path();
}

}  // namespace quillmoth::bench
