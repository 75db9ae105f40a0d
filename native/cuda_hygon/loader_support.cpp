#include "cuda_hygon/loader_support.hpp"

#include <stdexcept>

#include "model/ascii_case.hpp"
#include "model/file_checks.hpp"

namespace quillmoth::profile_loader_detail {

void require_readable_profile_path(const std::string& path, std::string_view loader_name) {
  if (path.empty()) throw std::invalid_argument(std::string(loader_name) + " SQLite DB path is empty");
  if (!is_readable_file(path)) {
    throw std::invalid_argument(std::string(loader_name) + " SQLite DB does not exist: " + path);
  }
}

void register_device_stream(NativeIr& profile, DeviceStreamMap& streams, SourceRefId source_ref,
                            std::uint32_t device_id, std::uint32_t stream_id) {
  const auto [it, inserted] = streams.try_emplace({device_id, stream_id});
  if (!inserted) return;
  it->second = profile.streams.append(source_ref, device_id, static_cast<std::int64_t>(stream_id));
}

std::vector<std::string> list_sqlite_tables(const sqlite_profile_detail::ReadOnlyDatabase& db,
                                            std::string_view error_prefix) {
  const sqlite_profile_detail::ProfileStatement statement(
      db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  std::vector<std::string> tables;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    tables.push_back(sqlite_profile_detail::column_text(statement, 0));
  }
  return tables;
}

bool table_has_column(const sqlite_profile_detail::ReadOnlyDatabase& db, std::string_view table,
                      std::string_view column, std::string_view error_prefix) {
  const sqlite_profile_detail::ProfileStatement statement(db, "SELECT name FROM pragma_table_info(?)");
  sqlite_profile_detail::bind_text(statement, 1, table);
  const std::string wanted = ascii_lower(column);
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    if (ascii_lower(sqlite_profile_detail::column_text(statement, 0)) == wanted) return true;
  }
  return false;
}

}  // namespace quillmoth::profile_loader_detail
