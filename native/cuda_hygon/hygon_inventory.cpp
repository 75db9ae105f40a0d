#include <exception>

#include "cuda_hygon/hygon_access.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

namespace hygon_detail {

std::vector<std::string> read_hygon_table_inventory(const ReadOnlyDatabase& db) {
  return profile_loader_detail::list_sqlite_tables(db, "failed to read Hygon SQLite inventory: ");
}

namespace {

// Kernel, copy and other HIP tables, by their exact (case-sensitive) prefix.
bool is_hygon_hip_table(std::string_view table) {
  return table.starts_with(kHygonKernelPrefix) || table.starts_with(kHygonCopyPrefix) ||
         table.starts_with(kHygonHipPrefix);
}

bool table_has_a_row(const ReadOnlyDatabase& db, const std::string& table) {
  const ProfileStatement statement(db, "SELECT 1 FROM " + quote_sql_identifier(table) + " LIMIT 1");
  return sqlite_profile_detail::step_row(statement, "failed to read Hygon table rows: ");
}

}  // namespace

}  // namespace hygon_detail

bool probe_hygon_profile(const std::string& path) {
  if (!is_readable_file(path)) return false;
  try {
    const hygon_detail::ReadOnlyDatabase db(path);
    for (const std::string& table : hygon_detail::read_hygon_table_inventory(db)) {
      if (hygon_detail::is_hygon_hip_table(table) && hygon_detail::table_has_a_row(db, table)) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace quillmoth
