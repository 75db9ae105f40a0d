#pragma once

#include <string>
#include <string_view>

namespace quillmoth {

// The text as it can be shown on one terminal line: every control byte
// (0x00-0x1F and 0x7F) becomes an escape, \n, \r and \t by their letters and
// the others as \x and two lower-case hex digits, so the 0x1F separators of
// node keys read "\x1f". Every other byte, UTF-8 included, is kept.
std::string escape_control_bytes(std::string_view text);

}  // namespace quillmoth
