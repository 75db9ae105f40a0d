#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/sqlite_reader.hpp"

namespace quillmoth::profile_loader_detail {

// Refuses an empty path ("<loader> SQLite DB path is empty") and one that
// cannot be read ("<loader> SQLite DB does not exist: <path>") with
// std::invalid_argument, before SQLite sees it.
void require_readable_profile_path(const std::string& path, std::string_view loader_name);

// Names of the database's tables (views, indexes and triggers left out),
// ascending by their bytes. A failed step throws std::runtime_error with
// `error_prefix` followed by SQLite's message.
std::vector<std::string> list_sqlite_tables(const sqlite_profile_detail::ReadOnlyDatabase& db,
                                            std::string_view error_prefix);

}  // namespace quillmoth::profile_loader_detail
