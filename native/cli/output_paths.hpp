#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_options.hpp"

namespace quillmoth {

// The augmented database of the input at 0-based `index` of options.inputs,
// in a "quillmoth" folder beside the command line's input: analysis.db for a
// single input, else analysis_db01.db, analysis_db02.db, ...
std::string default_analysis_db_path(const RunOptions& options, std::uint64_t index);

// The loop-tree report's name for an input: the directory's own name, or the
// name of the folder holding a database file; prefixed "db01_", "db02_", ...
// when there are several inputs.
std::string default_loop_tree_db_label(const std::string& input, std::uint64_t index, std::uint64_t count);

// The profiler databases the augmented database snapshots: the input itself,
// or every database of a split profile directory (in byte order, each once).
std::vector<std::string> snapshot_source_databases(const std::string& input, bool split_profile);

// The profiler databases of an input, for the checks that keep outputs off
// them: the file itself, or each database of a split profile directory (the
// directory itself when it holds none).
std::vector<std::string> input_profiler_databases(const std::string& input);

// Refuses, before the input is loaded, a --loop-tree-out or
// --grammar-debug-out file that names (as a normalised path, or as the same
// file through a link) one of the input's profiler databases or a --context
// file: a report is renamed over its path and would replace what the run
// reads. Throws std::invalid_argument "loop-tree output must differ from
// every input profiler DB", "... from context input", and the same for
// "grammar debug output".
void check_text_output_paths(const RunOptions& options, const std::string& input);

// Where export-perfetto writes without --output: beside the database, its
// stem followed by ".perfetto.json.gz".
std::string default_perfetto_export_path(const std::string& database);

// Writes a text output whole to `path` (creating missing folders), or to
// standard output for "-". Throws std::runtime_error when the folder, the
// file or the write fails, so a truncated output is never taken as written.
void write_text_output(const std::string& path, std::string_view text);

}  // namespace quillmoth
