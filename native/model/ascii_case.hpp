#pragma once

#include <string>
#include <string_view>

namespace quillmoth {

// Case folding of profile names and manifest patterns, whatever the locale:
// only the ASCII letters A-Z and a-z change case, every other byte (UTF-8
// included) stays as it is.

char ascii_lower_char(char c);

std::string ascii_lower(std::string_view text);
void append_ascii_lower(std::string_view text, std::string& out);
std::string ascii_upper(std::string_view text);

// Case-blind comparisons, byte by byte without copying.
bool ascii_equal_ci(std::string_view a, std::string_view b);

// True when `needle` occurs in `haystack` ignoring ASCII case; an empty
// needle occurs in every text.
bool ascii_contains_ci(std::string_view haystack, std::string_view needle);

}  // namespace quillmoth
