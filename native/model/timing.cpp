/*
 * Writes timing lines of the form "timing key=ms" to standard error. It writes either one line or
 * one line for each step StepTimings kept, in the order they were recorded.
 */
#include "model/timing.hpp"

#include <iostream>
#include <sstream>

namespace quillmoth {

std::string format_timing_line(std::string_view key, double milliseconds) {
  std::ostringstream line;
  // Key "load" with 12.5 gives "timing load=12.5\n". The default stream format prints up to six
  // significant digits.
  line << "timing " << key << "=" << milliseconds << '\n';
  return line.str();
}

void print_timing_line(std::string_view key, double milliseconds) {
  std::cerr << format_timing_line(key, milliseconds);
}

void StepTimings::record(std::string_view key, const Stopwatch& watch) {
  steps_.emplace_back(std::string(key), watch.elapsed_ms());
}

std::string StepTimings::lines() const {
  std::string text;
  for (const auto& [key, milliseconds] : steps_) text += format_timing_line(key, milliseconds);
  return text;
}

void StepTimings::print() const { std::cerr << lines(); }

}  // namespace quillmoth
