#pragma once

#include <string>
#include <vector>

#include "cli/profile_input_probe.hpp"

namespace quillmoth {

// The inputs under a path, in ascending path order: database files, and split
// Ascend profile directories that no database directly inside them stands
// for. Folders named "quillmoth" (the program's own output) are never
// entered. An empty list is a normal answer. Throws std::invalid_argument
// "input path does not exist: " or "input is not a supported
// Ascend/Hygon/CUDA profile DB or directory: " with the path (and, for a
// named file that SQLite cannot read, SQLite's reason in parentheses); files
// found inside a folder are skipped silently whatever ails them. A directory
// that cannot be walked throws std::filesystem_error.
std::vector<std::string> discover_profile_inputs(const std::string& input_path, const std::string& source_kind);

// True when `path` is a regular file (links followed) named *.db, *.sqlite or
// *.sqlite3 that the probe of `source_kind` accepts; under "auto" the Nsight,
// Ascend and Hygon probes are asked in that order.
bool is_profile_candidate(const std::string& path, const std::string& source_kind);
// The same, with the probes asked of `probe`, the path's one connection.
bool is_profile_candidate(ProfileInputProbe& probe, const std::string& path, const std::string& source_kind);

// The export format of an input of a resolved kind, e.g. "torch_npu_profiler"
// for an ascend_pytorch_profiler_*.db, "cann_split_profile" for a split
// profile directory; "unknown" for any other kind.
std::string input_format_label(const std::string& input, const std::string& resolved_kind);

}  // namespace quillmoth
