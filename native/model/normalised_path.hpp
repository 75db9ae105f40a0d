#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quillmoth {

// The one form in which the program compares and records file paths: made
// absolute against the working directory, then put in lexical normal form
// ("." dropped, ".." folded into the element before it, repeated separators
// collapsed). Symbolic links are not resolved, so two names of one file stay
// two paths. Throws std::filesystem::filesystem_error when the working
// directory cannot be read.
std::filesystem::path normalised_path(const std::filesystem::path& path);

// The same; when the path cannot be made absolute `error` is set and the
// path comes back in lexical normal form only.
std::filesystem::path normalised_path(const std::filesystem::path& path, std::error_code& error);

// True when `path` names `normalised` (a normalised path): the same
// normalised text, or, both existing, the same file (a hard or symbolic link
// to it). Never throws: a path that cannot be examined names nothing else.
bool names_same_file(const std::filesystem::path& normalised, const std::filesystem::path& path);

}  // namespace quillmoth
