#include "model/json_text.hpp"

#include <cstddef>
#include <cstdint>

namespace quillmoth {

namespace {

// Appends the escaped form of a quote, a backslash or a control byte and
// returns true; false for any other byte.
bool append_json_escape(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  switch (byte) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case 0x08: out += "\\b"; return true;
    case 0x09: out += "\\t"; return true;
    case 0x0A: out += "\\n"; return true;
    case 0x0C: out += "\\f"; return true;
    case 0x0D: out += "\\r"; return true;
    default: break;
  }
  if (byte >= 0x20) return false;
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
  return true;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead byte; every later byte just has to be a
  // continuation byte from 0x80 to 0xBF.
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off at the end of the text
  // gives 0 instead of reading past it.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_json_string(std::string& out, std::string_view text, InvalidUtf8 invalid) {
  // Reserves for the common case of no escapes: the text plus its two quotes.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  if (invalid == InvalidUtf8::keep) {
    for (const char byte : text) {
      if (!append_json_escape(out, byte)) out += byte;
    }
  } else {
    append_utf8_replacing_invalid(out, text, "\\ufffd", append_json_escape);
  }
  out += '"';
}

void write_json_string(std::ostream& out, std::string_view text) {
  std::string literal;
  append_json_string(literal, text);
  out << literal;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace quillmoth
