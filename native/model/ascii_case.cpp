/*
 * Every case change here rests on one byte rule: ascii_lower_char lowers only 'A' to 'Z', and
 * lowering, equality and substring search all go through it. ascii_upper applies the mirror rule
 * in place on a copy.
 */
#include "model/ascii_case.hpp"

#include <cstddef>

namespace quillmoth {

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  append_ascii_lower(text, result);
  return result;
}

void append_ascii_lower(std::string_view text, std::string& out) {
  for (const char c : text) out += ascii_lower_char(c);
}

std::string ascii_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool ascii_contains_ci(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // This cannot underflow because the check above ensures the needle fits. An empty needle gives
  // last_start equal to the haystack size and matches at start 0; a haystack of 5 and a needle of
  // 2 try starts 0 to 3.
  const std::size_t last_start = haystack.size() - needle.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    if (ascii_equal_ci(haystack.substr(start, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace quillmoth
