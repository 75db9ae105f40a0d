#pragma once

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "model/diagnostics.hpp"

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

// The times of a stage's steps in the order they were kept, written together
// once the whole stage has run, so that a stage that fails writes none.
class StepTimings {
 public:
  // Keeps the time since `watch` started under `key`.
  void record(TimingKey key, const Stopwatch& watch) { steps_.emplace_back(key, watch.elapsed_ms()); }

  // Runs `fn` and keeps its time under `key`.
  template <class Fn>
  void run(TimingKey key, Fn&& fn) {
    const Stopwatch watch;
    std::forward<Fn>(fn)();
    record(key, watch);
  }

  // One timing line per kept step, in order.
  void write_to(DiagnosticsSink& sink) const {
    for (const auto& [key, milliseconds] : steps_) sink.timing(key, milliseconds);
  }

 private:
  std::vector<std::pair<TimingKey, double>> steps_;
};

// Times steps that follow each other: done() writes, when enabled, the time
// since the clock was made or since the previous done() under its key, and
// starts timing the next step. A step that throws writes no line.
class StepClock {
 public:
  StepClock(bool enabled, DiagnosticsSink& sink) : enabled_(enabled), sink_(sink) {}
  void done(TimingKey key) {
    if (enabled_) sink_.timing(key, watch_.elapsed_ms());
    watch_ = Stopwatch();
  }

 private:
  bool enabled_;
  DiagnosticsSink& sink_;
  Stopwatch watch_;
};

// Runs `fn` and, when `enabled` and `fn` returns, writes its time under `key`
// to `sink`; returns what `fn` returns.
template <class Fn>
decltype(auto) run_timed(bool enabled, DiagnosticsSink& sink, TimingKey key, Fn&& fn) {
  struct Report {
    bool enabled;
    DiagnosticsSink& sink;
    TimingKey key;
    Stopwatch watch;
    int exceptions_before = std::uncaught_exceptions();
    ~Report() {
      if (enabled && std::uncaught_exceptions() <= exceptions_before) sink.timing(key, watch.elapsed_ms());
    }
  } report{enabled, sink, key};
  return std::forward<Fn>(fn)();
}

}  // namespace quillmoth
