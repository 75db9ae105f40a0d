#pragma once

#include <string>
#include <vector>

namespace quillmoth {

// Where the default rule manifests of an installation are looked for, in
// order, each ending in `file_name`:
//   - when the caller passes the invocation path (the program's own run),
//     share/quillmoth/ under the parent of the directory that holds the
//     running executable, as /proc/self/exe resolves it; the invocation word
//     itself is never trusted, so a program found on PATH does not read
//     rule files from beside the current directory;
//   - native/data/ of the source tree and the package data directory, both
//     fixed when the program is built;
//   - /usr/share/quillmoth/ and /usr/local/share/quillmoth/.
std::vector<std::string> default_manifest_candidates(const std::string& file_name, const std::string& invocation_path);

// The path of the default manifest to load: the value of the environment
// variable when it is set and not empty (a failure to load that file is
// final), else the first candidate that opens for reading. Throws
// std::invalid_argument(not_found_message) when none does.
std::string find_default_manifest(const char* environment_variable, const std::string& file_name,
                                  const std::string& not_found_message, const std::string& invocation_path);

}  // namespace quillmoth
