/*
 * Reads a database's table names, sorts them into Hygon kernel, copy and HIP families, and decides
 * whether a file is a hipprof database. The probes never throw: an exception from opening or
 * reading turns into false.
 */
#include <algorithm>
#include <exception>

#include "cuda_hygon/hygon_access.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

namespace hygon_detail {

std::vector<std::string> read_hygon_table_inventory(const ReadOnlyDatabase& db) {
  return table_names(db, "failed to read Hygon SQLite inventory: ");
}

HygonTableFamilies classify_hygon_tables(const std::vector<std::string>& tables) {
  bool has_string_table = false;
  // STR_TABLE is looked for across the whole list first, because the unsuffixed names OPS, COPY
  // and HIP count only when it is present.
  for (const std::string& table : tables) has_string_table = has_string_table || table == kHygonStringTable;
  HygonTableFamilies families;
  for (const std::string& table : tables) {
    // The else-if chain puts each table in at most one family, tested in kernel, copy, HIP order;
    // a name matching none is left out.
    if (table.starts_with(kHygonKernelPrefix) || (has_string_table && table == kHygonKernelTable)) {
      families.kernel_tables.push_back(table);
    } else if (table.starts_with(kHygonCopyPrefix) || (has_string_table && table == kHygonCopyTable)) {
      families.copy_tables.push_back(table);
    } else if (table.starts_with(kHygonHipPrefix) || (has_string_table && table == kHygonHipTable)) {
      families.hip_tables.push_back(table);
    }
  }
  return families;
}

namespace {

bool table_has_a_row(const ReadOnlyDatabase& db, const std::string& table) {
  // LIMIT 1 stops at the first row, so the step returns true exactly when the table holds a row.
  const ProfileStatement statement(db, "SELECT 1 FROM " + quote_sql_identifier(table) + " LIMIT 1");
  return sqlite_profile_detail::step_row(statement, "failed to read Hygon table rows: ");
}

}  // namespace

}  // namespace hygon_detail

bool probe_hygon_profile(const std::string& path) {
  // An unreadable path is refused before any SQLite open is tried.
  if (!is_readable_file(path)) return false;
  try {
    return probe_hygon_profile(hygon_detail::ReadOnlyDatabase(path));
  } catch (const std::exception&) {
    return false;
  }
}

bool probe_hygon_profile(const sqlite_profile_detail::ReadOnlyDatabase& db) {
  try {
    const std::vector<std::string> tables = hygon_detail::read_hygon_table_inventory(db);
    const hygon_detail::HygonTableFamilies families = hygon_detail::classify_hygon_tables(tables);
    // hipprof writes its string table beside its HIP tables, so the two
    // together name a hipprof database even when the capture recorded no row.
    const bool has_string_table =
        std::find(tables.begin(), tables.end(), hygon_detail::kHygonStringTable) != tables.end();
    // STR_TABLE plus any family table answers yes without reading rows; otherwise some family
    // table must hold a row, e.g. a lone non-empty HIPOPS_1 passes and an empty one does not.
    if (has_string_table &&
        !(families.kernel_tables.empty() && families.copy_tables.empty() && families.hip_tables.empty())) {
      return true;
    }
    for (const auto* family : {&families.kernel_tables, &families.copy_tables, &families.hip_tables}) {
      for (const std::string& table : *family) {
        if (hygon_detail::table_has_a_row(db, table)) return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace quillmoth
