/*
 * Prints an elapsed steady-clock duration as one timing line on standard error.
 */
#include "cli/timing.hpp"

#include <iostream>

namespace quillmoth {

void print_timing(std::string_view key, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Nanoseconds divided by 1e6 keep sub-millisecond precision; 1500000 ns prints 1.5.
  const double milliseconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
  std::cerr << "timing " << key << "=" << milliseconds << "\n";
}

}  // namespace quillmoth
