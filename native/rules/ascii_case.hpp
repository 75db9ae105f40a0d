#pragma once

#include <string_view>

namespace quillmoth {

// Case-blind comparisons of manifest patterns with observed names, done byte
// by byte without copying: only the ASCII letters A-Z and a-z fold.

char ascii_lower_char(char c);

bool ascii_equal_ci(std::string_view a, std::string_view b);

// True when `needle` occurs in `haystack` ignoring ASCII case; an empty
// needle occurs in every text.
bool ascii_contains_ci(std::string_view haystack, std::string_view needle);

}  // namespace quillmoth
