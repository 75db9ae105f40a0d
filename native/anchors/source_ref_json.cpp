#include "anchors/source_ref_json.hpp"

#include <filesystem>
#include <system_error>

#include "model/json_text.hpp"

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

std::string format_source_ref_json(const SourceRefRow& row) {
  std::string json = "{\"source_ref_id\":";
  json += std::to_string(row.id.value);
  json += ",\"source_path\":";
  append_json_string(json, absolute_normal_path(row.source_path), InvalidUtf8::keep);
  json += '}';
  return json;
}

}  // namespace quillmoth
