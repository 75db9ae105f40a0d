#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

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
