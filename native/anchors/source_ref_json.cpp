#include "anchors/source_ref_json.hpp"

#include <filesystem>
#include <system_error>

namespace quillmoth {

namespace {

std::string absolute_normal_path(const std::string& stored) {
  if (stored.empty()) return stored;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(stored, error);
  if (error) return stored;
  return absolute.lexically_normal().string();
}

}  // namespace

void append_raw_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string format_source_ref_json(const SourceRefRow& row) {
  std::string json = "{\"source_ref_id\":";
  json += std::to_string(row.id.value);
  json += ",\"source_path\":";
  append_raw_json_string(json, absolute_normal_path(row.source_path));
  json += '}';
  return json;
}

}  // namespace quillmoth
