#include "anchors/source_ref_json.hpp"

#include <system_error>

#include "model/json_text.hpp"
#include "model/normalised_path.hpp"

namespace quillmoth {

std::string format_source_ref_json(const SourceRefRow& row) {
  std::string json = "{\"source_ref_id\":";
  json += std::to_string(row.id.value);
  json += ",\"source_path\":";
  // The form the augmented database's raw table catalog records, so that a
  // locator's path finds its embedded table by plain text equality.
  std::error_code error;
  append_json_string(json, normalised_path(row.source_path, error).string(), InvalidUtf8::keep);
  json += '}';
  return json;
}

}  // namespace quillmoth
