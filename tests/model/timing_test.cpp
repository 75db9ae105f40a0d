/*
 * Checks that run_timed and StepTimings write "timing <key>=<value>" lines into a
 * CollectedDiagnostics sink only for steps that completed. Only the keys are compared, because the
 * measured values vary from run to run.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/timing.hpp"

namespace quillmoth {
namespace {

// The key of each line, without its value.
std::vector<std::string> keys_of(const CollectedDiagnostics& sink) {
  std::vector<std::string> keys;
  // If a line has no '=', find returns npos and the whole line is kept.
  for (const std::string& line : sink.lines()) keys.push_back(line.substr(0, line.find('=')));
  return keys;
}

TEST(Timing, RunTimedReturnsAndWritesOnlyWhenEnabledAndSucceeded) {
  CollectedDiagnostics sink;
  // Timing is disabled here, so the value comes back and nothing is written.
  EXPECT_EQ(run_timed(false, sink, TimingKey::load_ms, [] { return 7; }), 7);
  int value = 0;
  // A function that returns a reference gets back that same reference, not a copy.
  int& ref = run_timed(true, sink, TimingKey::compat_db_ms, [&]() -> int& { return value; });
  EXPECT_EQ(&ref, &value);
  // The exception propagates and no line is written, so compat_db_ms is the only key.
  EXPECT_THROW(run_timed(true, sink, TimingKey::augmented_db_ms, []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(keys_of(sink), std::vector<std::string>{"timing compat_db_ms"});
}

TEST(Timing, StepTimingsWriteTheirStepsInTheOrderKept) {
  StepTimings timings;
  // run and record both add a step, and write_to writes the steps in the order they were added.
  timings.run(TimingKey::load_inventory_ms, [] {});
  const Stopwatch watch;
  timings.record(TimingKey::load_sqlite_open_ms, watch);
  CollectedDiagnostics sink;
  timings.write_to(sink);
  EXPECT_EQ(keys_of(sink), (std::vector<std::string>{"timing load_inventory_ms", "timing load_sqlite_open_ms"}));
}

}  // namespace
}  // namespace quillmoth
