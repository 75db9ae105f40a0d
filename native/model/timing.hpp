#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoth {

// A steady-clock stopwatch, started when it is made.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double elapsed_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// "timing KEY=MS\n", MS in the default floating-point format whatever the
// flags of the stream it is later written to.
std::string format_timing_line(std::string_view key, double milliseconds);

// Writes one timing line to standard error.
void print_timing_line(std::string_view key, double milliseconds);

// The times of a stage's steps in the order they were kept, printed together
// once the whole stage has run, so that a stage that fails prints none.
class StepTimings {
 public:
  // Keeps the time since `watch` started under `key`.
  void record(std::string_view key, const Stopwatch& watch);

  // Runs `fn` and keeps its time under `key`.
  template <class Fn>
  void run(std::string_view key, Fn&& fn) {
    const Stopwatch watch;
    std::forward<Fn>(fn)();
    record(key, watch);
  }

  // One "timing KEY=MS" line per kept step, in order.
  std::string lines() const;

  // The lines to standard error, in one write.
  void print() const;

 private:
  std::vector<std::pair<std::string, double>> steps_;
};

// Runs `fn` and, when `enabled`, prints its time under `key`; returns what
// `fn` returns.
template <class Fn>
decltype(auto) run_timed(bool enabled, std::string_view key, Fn&& fn) {
  struct Report {
    bool enabled;
    std::string_view key;
    Stopwatch watch;
    ~Report() {
      if (enabled && std::uncaught_exceptions() == 0) print_timing_line(key, watch.elapsed_ms());
    }
  } report{enabled, key, {}};
  return std::forward<Fn>(fn)();
}

}  // namespace quillmoth
