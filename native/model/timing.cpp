#include "model/timing.hpp"

#include <iostream>
#include <sstream>

namespace quillmoth {

std::string format_timing_line(std::string_view key, double milliseconds) {
  std::ostringstream line;
  line << "timing " << key << "=" << milliseconds << '\n';
  return line.str();
}

void print_timing_line(std::string_view key, double milliseconds) {
  std::cerr << format_timing_line(key, milliseconds);
}

}  // namespace quillmoth
