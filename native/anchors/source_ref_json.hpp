#pragma once

#include <string>
#include <string_view>

#include "model/profile_rows.hpp"

namespace quillmoth {

// The locator of a source reference as the output rows store it in their
// raw_json column: {"source_ref_id":N,"source_path":"PATH"}, no whitespace.
// PATH is the stored path made absolute against the current directory and
// lexically normalised (the file system is not consulted); an empty path,
// or one that cannot be made absolute, is kept as stored.
std::string format_source_ref_json(const SourceRefRow& row);

// Appends `text` as a JSON string in double quotes, for texts stored in
// databases: quote and backslash escaped, \b \f \n \r \t for those control
// bytes, \u00xx for the other bytes below 0x20, every other byte (0x7F and
// bytes from 0x80 on included) copied unchanged.
void append_raw_json_string(std::string& out, std::string_view text);

}  // namespace quillmoth
