#pragma once

#include <filesystem>
#include <string>

namespace quillmoth {

// Probes of a path that answer false instead of throwing when the path
// cannot be examined (missing, no permission, a dangling link).
bool is_regular_file_quietly(const std::filesystem::path& path);
bool is_directory_quietly(const std::filesystem::path& path);

// True when the path opens as an input file stream: checked before SQLite
// sees a path, so a missing file gets the caller's own message.
bool is_readable_file(const std::string& path);

}  // namespace quillmoth
