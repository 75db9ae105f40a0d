#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace quillmoth {

// What a JSON string writer makes of a byte that starts no well-formed UTF-8
// sequence (malformed, truncated, overlong or surrogate).
enum class InvalidUtf8 : std::uint8_t {
  replace,  // each such byte becomes \ufffd: written documents stay valid UTF-8
  keep,     // copied unchanged: texts stored in a database keep their bytes
};

// Appends `text` as a JSON string literal, quotes included: well-formed
// UTF-8 and DEL pass through unchanged; the quote and the backslash are
// escaped; control bytes become \b \t \n \f \r or \u00XX (lower-case hex).
void append_json_string(std::string& out, std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);

// The same, written to a stream.
void write_json_string(std::ostream& out, std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at byte `at` of
// `text` (below its size), or 0 when the bytes there start none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Appends `text` with each byte that starts no well-formed UTF-8 sequence
// replaced by `replacement`, so that the result is valid UTF-8. Each ASCII
// byte goes first to `escape_ascii(out, byte)`, which either appends the
// byte's escaped form and returns true, or returns false to have it copied.
template <class EscapeAscii>
void append_utf8_replacing_invalid(std::string& out, std::string_view text, std::string_view replacement,
                                   EscapeAscii escape_ascii) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char byte = text[at];
    if (static_cast<unsigned char>(byte) < 0x80) {
      if (!escape_ascii(out, byte)) out += byte;
      at += 1;
    } else if (const std::size_t length = utf8_sequence_length(text, at); length != 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      out += replacement;
      at += 1;
    }
  }
}

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace quillmoth
