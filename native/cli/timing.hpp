#pragma once

#include <chrono>
#include <string_view>

namespace quillmoth {

// Writes "timing KEY=MS" to standard error, MS being the steady-clock time
// since `start` in milliseconds, in the stream's default number format.
void print_timing(std::string_view key, std::chrono::steady_clock::time_point start);

}  // namespace quillmoth
