/*
 * Answers questions about an Ascend input without loading it: whether a database has a usable TASK
 * table, which required TASK columns it lacks, whether a directory is a split profile with a
 * device task database, and which raw components of a full profile an input comes with. The three
 * database probes catch std::exception and answer false or empty, so a corrupt or foreign file
 * reads as a negative probe. The inventory first finds a profile root from the input, then checks
 * fixed relative component paths and the device_* subdirectories beneath that root.
 */
#include "ascend/ascend_probe.hpp"

#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ascend/required_columns.hpp"
#include "ascend/sqlite_access.hpp"
#include "model/file_checks.hpp"
#include "model/join_texts.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

// Paths relative to the profile root; the absent ones are also the entries of the inventory's
// missing list.
constexpr std::string_view kRuntimeComponent = "host/sqlite/runtime.db";
constexpr std::string_view kStreamInfoComponent = "host/sqlite/stream_info.db";
constexpr std::string_view kDeviceTaskComponent = "device_*/sqlite/ascend_task.db";

// The name is tested first, so the directory check runs only on device_* entries.
bool is_device_directory(const fs::directory_entry& entry) {
  return entry.path().filename().string().starts_with("device_") && is_directory_quietly(entry.path());
}

// The first immediate device_* subdirectory of `root` that `accept` takes.
// Entries that cannot be opened for lack of permission are skipped; a failing
// iteration step ends the search unanswered.
template <class Accept>
bool any_device_directory(const fs::path& root, Accept accept) {
  // The error_code forms keep the iteration from throwing: a failed open leaves ec set so the loop
  // never runs, and a failed increment ends it.
  std::error_code ec;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The search stops at the first accepted directory, and later entries are not visited.
    if (is_device_directory(*it) && accept(it->path())) return true;
  }
  return false;
}

struct ProfileRoot {
  fs::path root;
  bool inside_profile_directory = false;
};

// A file belongs to a profile directory when its folder holds host/sqlite,
// or when its folder is itself a host/sqlite folder (the root is then two
// levels up).
ProfileRoot find_profile_root(const fs::path& input) {
  // A directory input is its own root and counts as inside a profile directory.
  if (is_directory_quietly(input)) return {input, true};
  const fs::path folder = input.parent_path();
  // Walks up from the file's folder to find an ancestor whose host/sqlite is that folder: for
  // /p/host/sqlite/runtime.db the candidates are /p/host/sqlite, /p/host, then /p, which matches.
  // Only the first candidate is also checked for a host/sqlite subfolder.
  for (fs::path candidate = folder; !candidate.empty(); candidate = candidate.parent_path()) {
    const fs::path host_sqlite = candidate / "host" / "sqlite";
    if (folder == host_sqlite) return {candidate, true};
    if (candidate == folder && is_directory_quietly(host_sqlite)) return {candidate, true};
    // The root path is its own parent_path, so without this stop an absolute path would loop
    // forever; a relative path ends when its parent becomes empty.
    if (candidate == candidate.root_path()) break;
  }
  // No structure found: the file's own folder is the root, and the input counts as a bare
  // database.
  return {folder, false};
}

}  // namespace

bool probe_ascend_hot_path_profile(const std::string& path) {
  try {
    // The readability check comes before the open; the temporary ReadOnlyDatabase lives only for
    // this probe.
    return is_readable_file(path) && probe_ascend_hot_path_profile(sqlite_profile_detail::ReadOnlyDatabase(path));
  } catch (const std::exception&) {
    return false;
  }
}

bool probe_ascend_hot_path_profile(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  using namespace ascend_sqlite_detail;
  try {
    return table_exists(db, "TASK") && has_required_columns(db, "TASK", kTaskRequiredColumns, kTaskRequiredColumnCount);
  } catch (const std::exception&) {
    return false;
  }
}

std::string missing_ascend_task_columns(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  using namespace ascend_sqlite_detail;
  try {
    // A missing TASK table gives the same empty answer as a complete one, so the two cases cannot
    // be told apart from this result alone.
    if (!table_exists(db, "TASK")) return std::string();
    std::vector<std::string_view> missing;
    // Columns are tested one by one so the list keeps the order of kTaskRequiredColumns.
    for (const char* column : kTaskRequiredColumns) {
      if (!ascend_table_has_column(db, "TASK", column)) missing.emplace_back(column);
    }
    return join_texts(missing, ", ");
  } catch (const std::exception&) {
    return std::string();
  }
}

bool is_ascend_split_profile_directory(const std::string& path) {
  if (!is_directory_quietly(path)) return false;
  // One device directory with an AscendTask table is enough; table_exists gets each candidate's
  // path and opens that database itself.
  return any_device_directory(path, [](const fs::path& device) {
    return ascend_sqlite_detail::table_exists((device / "sqlite" / "ascend_task.db").string(), "AscendTask");
  });
}

AscendRawSourceInventory inventory_ascend_raw_sources(const std::string& input) {
  const ProfileRoot profile = find_profile_root(input);
  std::vector<std::string_view> missing;
  // Host components are plain files at fixed paths; the device task database needs only one
  // device_* directory that holds one.
  for (const std::string_view component : {kRuntimeComponent, kStreamInfoComponent}) {
    if (!is_regular_file_quietly(profile.root / component)) missing.push_back(component);
  }
  const bool has_device_tasks = any_device_directory(profile.root, [](const fs::path& device) {
    return is_regular_file_quietly(device / "sqlite" / "ascend_task.db");
  });
  if (!has_device_tasks) missing.push_back(kDeviceTaskComponent);

  AscendRawSourceInventory inventory;
  inventory.contract = "ascend_full_profile_v1";
  if (missing.empty()) {
    inventory.layout = "full_profile_directory";
    inventory.completeness = "profile_directory_complete";
  } else {
    // With components missing, the layout depends on how the root was found: /x/a.db with no
    // /x/host/sqlite gives monolithic_db_only.
    inventory.layout = profile.inside_profile_directory ? "partial_profile_directory" : "monolithic_db_only";
    inventory.completeness = "evidence_incomplete";
  }
  // The missing list keeps check order: runtime, stream info, then device task.
  inventory.missing = join_texts(missing, ",");
  return inventory;
}

}  // namespace quillmoth
