#include "cli/input_discovery.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "ascend/ascend_probe.hpp"
#include "cli/profile_input_probe.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

bool has_database_extension(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".db" || extension == ".sqlite" || extension == ".sqlite3";
}

// Visits every entry below `root` (directory links are not followed) except
// the subtrees of folders named "quillmoth". Iteration errors throw.
template <class Visit>
void walk_profile_tree(const fs::path& root, Visit visit) {
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const fs::path& entry = it->path();
    if (entry.filename() == "quillmoth" && is_directory_quietly(entry)) {
      it.disable_recursion_pending();
      continue;
    }
    visit(entry);
  }
}

std::vector<std::string> to_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) texts.push_back(path.string());
  return texts;
}

bool accepted_by_probe(ProfileInputProbe& probe, const std::string& source_kind) {
  if (source_kind == "cuda_nsys_sqlite") return probe.is_cuda_nsys_profile();
  if (source_kind == "hygon_sqlite") return probe.is_hygon_profile();
  if (source_kind == "ascend_sqlite_hot_path") return probe.is_ascend_hot_path_profile();
  if (source_kind == "ascend_sqlite_split") return false;
  return probe.is_cuda_nsys_profile() || probe.is_ascend_hot_path_profile() || probe.is_hygon_profile();
}

// A named file that SQLite cannot read (damaged, truncated, not a database,
// unreadable) says why, so that a broken copy of a profile is not taken for
// a file of the wrong kind; so does an Ascend database whose TASK table
// lacks required columns. The reason is asked of the probe's connection.
[[noreturn]] void throw_unusable_input(const std::string& input_path, ProfileInputProbe& probe) {
  std::error_code ec;
  const fs::file_status status = fs::status(input_path, ec);
  if (ec || !fs::exists(status)) throw std::invalid_argument("input path does not exist: " + input_path);
  throw std::invalid_argument(unsupported_input_message(input_path, probe.refusal_reason()));
}

// Database files and split profile directories below a directory. A
// candidate database lying directly in a split profile directory stands for
// that directory, which then is not listed a second time.
std::vector<std::string> walk_split_aware(const std::string& input_path, const std::string& source_kind) {
  std::vector<fs::path> files;
  std::vector<fs::path> split_directories;
  if (is_ascend_split_profile_directory(input_path)) split_directories.emplace_back(input_path);
  walk_profile_tree(input_path, [&](const fs::path& entry) {
    if (is_profile_candidate(entry.string(), source_kind)) files.push_back(entry);
    if (is_directory_quietly(entry) && is_directory_quietly(entry / "host" / "sqlite") &&
        is_ascend_split_profile_directory(entry.string())) {
      split_directories.push_back(entry);
    }
  });
  std::sort(split_directories.begin(), split_directories.end());
  split_directories.erase(std::unique(split_directories.begin(), split_directories.end()), split_directories.end());

  std::set<fs::path> folders_with_files;
  for (const fs::path& file : files) folders_with_files.insert(file.parent_path());
  for (const fs::path& directory : split_directories) {
    // An input typed as "PROF/" names the folder that "PROF/msprof_0.db" lies in.
    const fs::path folder = directory.has_filename() ? directory : directory.parent_path();
    if (!folders_with_files.contains(folder)) files.push_back(directory);
  }
  std::sort(files.begin(), files.end());
  return to_strings(files);
}

// The named input's probes and its read problem share one connection.
std::vector<std::string> discover_split_aware(const std::string& input_path, const std::string& source_kind) {
  ProfileInputProbe probe(input_path);
  if (is_profile_candidate(probe, input_path, source_kind)) return {input_path};
  if (is_regular_file_quietly(input_path)) {
    // A database of a split profile named directly stands for its directory.
    const fs::path file(input_path);
    if (file.filename().string().starts_with("msprof_") && file.extension() == ".db") {
      const fs::path directory = file.parent_path();
      if (is_ascend_split_profile_directory(directory.string())) return {directory.string()};
      if (!probe.read_problem().empty()) throw_unusable_input(input_path, probe);
      return {};
    }
  } else if (is_directory_quietly(input_path)) {
    return walk_split_aware(input_path, source_kind);
  }
  throw_unusable_input(input_path, probe);
}

std::vector<std::string> discover_plain(const std::string& input_path, const std::string& source_kind) {
  ProfileInputProbe probe(input_path);
  if (is_profile_candidate(probe, input_path, source_kind)) return {input_path};
  if (!is_directory_quietly(input_path)) throw_unusable_input(input_path, probe);
  std::vector<fs::path> files;
  walk_profile_tree(input_path, [&](const fs::path& entry) {
    if (is_profile_candidate(entry.string(), source_kind)) files.push_back(entry);
  });
  std::sort(files.begin(), files.end());
  return to_strings(files);
}

}  // namespace

bool is_profile_candidate(const std::string& path, const std::string& source_kind) {
  ProfileInputProbe probe(path);
  return is_profile_candidate(probe, path, source_kind);
}

bool is_profile_candidate(ProfileInputProbe& probe, const std::string& path, const std::string& source_kind) {
  return is_regular_file_quietly(path) && has_database_extension(path) && accepted_by_probe(probe, source_kind);
}

std::vector<std::string> discover_profile_inputs(const std::string& input_path, const std::string& source_kind) {
  if (source_kind == "auto" || source_kind == "ascend_sqlite_split") {
    return discover_split_aware(input_path, source_kind);
  }
  return discover_plain(input_path, source_kind);
}

std::string input_format_label(const std::string& input, const std::string& resolved_kind) {
  if (resolved_kind == "ascend_sqlite_hot_path") {
    const std::string name = fs::path(input).filename().string();
    if (name.starts_with("ascend_pytorch_profiler_")) return "torch_npu_profiler";
    if (name.starts_with("msprof_")) return "cann_msprof";
    return "ascend_profiler_sqlite";
  }
  if (resolved_kind == "ascend_sqlite_split") return "cann_split_profile";
  if (resolved_kind == "cuda_nsys_sqlite" || resolved_kind == "hygon_sqlite") return resolved_kind;
  return "unknown";
}

}  // namespace quillmoth
