#pragma once

#include "support/collecting_reporter.hpp"

// What every loader benchmark does around its timings: its own arguments
// beside Google Benchmark's, a scratch folder for the generated input, peak
// resident memory of one run, and each benchmark's time collected by name.

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth::bench {

// "--tasks N" and "<input_flag> PATH" of the command line; every other
// argument goes to Google Benchmark, which is initialised here.
struct BenchArguments {
  std::uint64_t tasks = 2000000;
  std::string input;  // empty: generate one
};

inline BenchArguments read_bench_arguments(int argc, char** argv, std::string_view input_flag) {
  BenchArguments arguments;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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

// A folder under the temporary directory for a generated input, removed with
// its contents when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name)
      : path_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

}  // namespace quillmoth::bench
