#pragma once

#include <string>

#include "model/sqlite_reader.hpp"

namespace quillmoth {

// Which raw components of a full Ascend profile directory an input comes
// with: contract "ascend_full_profile_v1"; layout "full_profile_directory",
// "partial_profile_directory" or "monolithic_db_only"; completeness
// "profile_directory_complete" or "evidence_incomplete"; missing, the absent
// components' relative paths joined by ",".
struct AscendRawSourceInventory {
  std::string contract;
  std::string layout;
  std::string completeness;
  std::string missing;
};

// True for a readable monolithic Ascend profiler database: a TASK table that
// holds a row and has every required TASK column. Never throws.
bool probe_ascend_hot_path_profile(const std::string& path);
// The same, asked of an input its caller has open.
bool probe_ascend_hot_path_profile(const sqlite_profile_detail::ReadOnlyDatabase& db);

// The required TASK columns that a database's TASK table lacks, in check
// order, joined by ", " (an older layout with start/end in place of
// startNs/endNs and no globalTaskId names those); empty when it has no TASK
// table or lacks none. Never throws.
std::string missing_ascend_task_columns(const sqlite_profile_detail::ReadOnlyDatabase& db);

// True for a directory with an immediate device_* subdirectory whose
// sqlite/ascend_task.db holds a row in AscendTask. Never throws.
bool is_ascend_split_profile_directory(const std::string& path);

// Classifies an Ascend input (database file or profile directory) by the
// components present under its profile root: host/sqlite/runtime.db,
// host/sqlite/stream_info.db and device_*/sqlite/ascend_task.db. Unreadable
// paths count as absent components.
AscendRawSourceInventory inventory_ascend_raw_sources(const std::string& input);

}  // namespace quillmoth
