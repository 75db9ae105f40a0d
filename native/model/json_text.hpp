#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace quillmoth {

// Appends `text` as a JSON string literal, quotes included. Every written
// document stays valid UTF-8 JSON whatever bytes a profile's names hold:
// well-formed UTF-8 passes through unchanged; each byte of a malformed,
// truncated, overlong or surrogate sequence becomes \ufffd; the quote and
// the backslash are escaped; control bytes become \b \t \n \f \r or \u00XX
// (lower-case hex).
void append_json_string(std::string& out, std::string_view text);

// The same, written to a stream.
void write_json_string(std::ostream& out, std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at byte `at` of
// `text` (below its size), or 0 when the bytes there start none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace quillmoth
