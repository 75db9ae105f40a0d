#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/timing.hpp"

namespace quillmoth {
namespace {

TEST(Timing, LineFormatIgnoresStreamFlags) {
  std::cerr << std::fixed << std::setprecision(1);
  EXPECT_EQ(format_timing_line("load_ms", 1.25), "timing load_ms=1.25\n");
  EXPECT_EQ(format_timing_line("x", 0), "timing x=0\n");
  std::cerr.copyfmt(std::ios(nullptr));
}

TEST(Timing, RunTimedReturnsAndPrintsOnlyWhenEnabledAndSucceeded) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_timed(false, "off_ms", [] { return 7; }), 7);
  int value = 0;
  int& ref = run_timed(true, "on_ms", [&]() -> int& { return value; });
  EXPECT_EQ(&ref, &value);
  EXPECT_THROW(run_timed(true, "failed_ms", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("timing on_ms=", 0), 0u) << err;
  EXPECT_EQ(err.find("off_ms"), std::string::npos);
  EXPECT_EQ(err.find("failed_ms"), std::string::npos);
}

TEST(Timing, StepTimingsKeepTheirStepsInOrderAndPrintThemInOneWrite) {
  StepTimings timings;
  EXPECT_EQ(timings.lines(), "");
  timings.run("load_b_ms", [] {});
  const Stopwatch watch;
  timings.record("load_a_ms", watch);
  const std::string lines = timings.lines();
  EXPECT_EQ(lines.rfind("timing load_b_ms=", 0), 0u) << lines;
  const std::size_t second = lines.find('\n') + 1;
  EXPECT_EQ(lines.compare(second, 17, "timing load_a_ms="), 0) << lines;
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);

  testing::internal::CaptureStderr();
  timings.print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), lines);
}

}  // namespace
}  // namespace quillmoth
