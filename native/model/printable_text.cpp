/*
 * Copies text byte by byte into a new string, turning each control byte into a backslash escape
 * and keeping every other byte.
 */
#include "model/printable_text.hpp"

namespace quillmoth {

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // 0x7F is the only control byte at or above 0x20.
    if (byte >= 0x20 && byte != 0x7F) {
      out += ch;
      continue;
    }
    out += '\\';
    switch (byte) {
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      default:
        out += 'x';
        // Byte 0x1B has high nibble 1 and low nibble 11, giving \x1b.
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace quillmoth
