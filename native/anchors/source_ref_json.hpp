#pragma once

#include <string>

#include "model/profile_rows.hpp"

namespace quillmoth {

// The locator of a source reference as the output rows store it in their
// raw_json column: {"source_ref_id":N,"source_path":"PATH"}, no whitespace.
// PATH is the stored path made absolute against the current directory and
// lexically normalised (the file system is not consulted); an empty path,
// or one that cannot be made absolute, is kept as stored. The path's bytes
// are escaped as JSON but never replaced: a path holding invalid UTF-8
// still names its file.
std::string format_source_ref_json(const SourceRefRow& row);

}  // namespace quillmoth
