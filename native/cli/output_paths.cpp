/*
 * Derives default output paths and labels, lists an input's profiler databases, and refuses text
 * outputs that would land on an input. Those lists feed the collision checks here and in the other
 * output writers. write_text_output sends a report to standard output, writes a device or pipe in
 * place, or builds a regular file beside its target and renames it over the target.
 */
#include "cli/output_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "ascend/split_inventory.hpp"
#include "model/file_checks.hpp"
#include "model/normalised_path.hpp"
#include "model/output_file_beside.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

// An input's 1-based position with at least two digits: 01, 02, ..., 100.
std::string numbered_position(std::uint64_t index) {
  // For example, index 0 gives "01", index 9 gives "10" and index 99 gives "100".
  std::string number = std::to_string(index + 1);
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return number;
}

}  // namespace

std::string default_analysis_db_path(const RunOptions& options, std::uint64_t index) {
  const fs::path input(options.input_path);
  // The folder comes from options.input_path, not from the per-input path, so every input found
  // under one directory shares one "quillmoth" folder. For example, in a run over "runs" with
  // three inputs, index 2 writes "runs/quillmoth/analysis_db03.db".
  const fs::path base = (is_regular_file_quietly(input) ? input.parent_path() : input) / "quillmoth";
  if (options.inputs.size() == 1) return (base / "analysis.db").string();
  return (base / ("analysis_db" + numbered_position(index) + ".db")).string();
}

std::string default_loop_tree_db_label(const std::string& input, std::uint64_t index, std::uint64_t count) {
  std::error_code ec;
  fs::path path(input);
  if (!path.has_filename()) path = path.parent_path();  // "p/rank1/" is the folder rank1
  // A file, or a path that cannot be checked, is named by its parent folder. For example,
  // "p/rank1/a.db" at index 0 of 3 becomes "db01_rank1".
  const std::string name = (fs::is_directory(path, ec) ? path : path.parent_path()).filename().string();
  if (count == 1) return name;
  return "db" + numbered_position(index) + "_" + name;
}

std::vector<std::string> snapshot_source_databases(const std::string& input, bool split_profile) {
  if (!split_profile) return {input};
  std::vector<std::string> databases;
  for (const SplitTableInventory& table : inventory_split_profile(input)) databases.push_back(table.database_path);
  // Several tables can live in one database, so the paths are sorted and deduplicated to list each
  // file once.
  std::sort(databases.begin(), databases.end());
  databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
  if (databases.empty()) throw std::invalid_argument("split profile contains no raw SQLite databases: " + input);
  return databases;
}

std::vector<std::string> input_profiler_databases(const std::string& input) {
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return {input};
  // Only std::invalid_argument, which is thrown for a directory without raw databases, falls back
  // to the directory itself; any other exception propagates.
  try {
    return snapshot_source_databases(input, true);
  } catch (const std::invalid_argument&) {
    return {input};
  }
}

void check_text_output_paths(const RunOptions& options, const std::string& input) {
  const std::vector<std::string> databases = input_profiler_databases(input);
  const auto check = [&](const std::string& path, const std::string& output) {
    // An output that was not asked for (empty) or goes to standard output ("-") cannot overwrite
    // an input.
    if (path.empty() || path == "-") return;
    std::error_code ec;
    const fs::path normalised = normalised_path(path, ec);
    for (const std::string& database : databases) {
      if (names_same_file(normalised, database)) {
        throw std::invalid_argument(output + " must differ from every input profiler DB");
      }
    }
    for (const std::string& context : options.context_paths) {
      if (names_same_file(normalised, context)) throw std::invalid_argument(output + " must differ from context input");
    }
  };
  // The loop-tree path is checked only when that report is requested; the grammar debug path is
  // skipped only through the empty test.
  if (options.loop_tree_requested) check(options.loop_tree_output_path, "loop-tree output");
  check(options.grammar_debug_output_path, "grammar debug output");
}

std::string default_perfetto_export_path(const std::string& database) {
  const fs::path path(database);
  // For example, "x/run.db" gives "x/run.perfetto.json.gz".
  return (path.parent_path() / (path.stem().string() + ".perfetto.json.gz")).string();
}

void write_text_output(const std::string& path, std::string_view text) {
  const std::string write_failure = "failed to write output path: " + path;
  if (path == "-") {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The flush pushes the text out now, so a failed write shows in the stream state tested next.
    std::cout.flush();
    if (!std::cout) throw std::runtime_error(write_failure);
    return;
  }
  const fs::path target(path);
  create_output_parent_directories(target);
  std::error_code ec;
  // Status errors are ignored: a missing or unreadable target then reads as absent and takes the
  // temporary-file path.
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) throw std::runtime_error("failed to open output path: " + path);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or pipe is written in place: it cannot be replaced by a rename.
    std::ofstream out(target, std::ios::binary);
    if (!out) throw std::runtime_error("failed to open output path: " + path);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::runtime_error(write_failure);
    return;
  }
  // A file is written beside its target and renamed over it, so a failed
  // write leaves the previous file (or none) rather than a partial one.
  OutputFileBeside temporary(target);
  // A short or failed write throws before publish, so the target is left untouched.
  if (!temporary.write(text.data(), text.size())) throw std::runtime_error(write_failure);
  temporary.publish(write_failure);
}

}  // namespace quillmoth
