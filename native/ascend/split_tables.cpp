/*
 * Helpers over the inventory of a split directory's tables: lookups by exact table name in
 * inventory order, column checks that open one read-only connection per table, the device number
 * read from a database's path, source-ref lookup through a path-and-name key, and interning of
 * SQLite text columns. The key built by split_source_key is the one lookup_split_source_ref
 * searches with, so a table is found only if its map was filled with keys from this same function.
 */
#include "ascend/split_tables.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "ascend/sqlite_access.hpp"

namespace quillmoth::ascend_sqlite_detail {

std::string split_source_key(const SplitTableInventory& table) {
  std::string key;
  // Reserving the exact final length lets the three appends run without reallocating.
  key.reserve(table.database_path.size() + 1 + table.table_name.size());
  key += table.database_path;
  key += '\n';
  key += table.table_name;
  return key;
}

const SplitTableInventory* find_split_table(const std::vector<SplitTableInventory>& inventory,
                                            std::string_view table_name) {
  for (const SplitTableInventory& table : inventory) {
    // Returns on the first match, so a table of the same name in a later database is never seen
    // here; find_split_tables returns them all.
    if (table.table_name == table_name) return &table;
  }
  return nullptr;
}

std::vector<const SplitTableInventory*> find_split_tables(const std::vector<SplitTableInventory>& inventory,
                                                          std::string_view table_name) {
  std::vector<const SplitTableInventory*> tables;
  for (const SplitTableInventory& table : inventory) {
    if (table.table_name == table_name) tables.push_back(&table);
  }
  return tables;
}

bool split_table_is_usable(const SplitTableInventory* table, std::span<const char* const> required_columns) {
  if (table == nullptr) return false;
  // A fresh connection per call: testing N tables opens N connections, each closed when db leaves
  // scope.
  const ReadOnlyDatabase db(table->database_path);
  return has_required_columns(db, table->table_name, required_columns.data(), required_columns.size());
}

std::vector<const SplitTableInventory*> select_usable_split_tables(
    const std::vector<const SplitTableInventory*>& tables, std::span<const char* const> required_columns) {
  std::vector<const SplitTableInventory*> usable;
  for (const SplitTableInventory* table : tables) {
    if (split_table_is_usable(table, required_columns)) usable.push_back(table);
  }
  return usable;
}

std::uint32_t split_device_id(const SplitTableInventory& table) {
  // The path as written: /p/device_3/sqlite/ascend_task.db belongs to device 3.
  const std::string folder = std::filesystem::path(table.database_path).parent_path().parent_path().filename().string();
  constexpr std::string_view kDevicePrefix = "device_";
  if (!folder.starts_with(kDevicePrefix)) return 0;
  const std::string number = folder.substr(kDevicePrefix.size());
  // strtoull skips leading blanks and stops at the first non-digit; a sign
  // would be accepted by it, so only a digit (after blanks) may start the number.
  const std::size_t first = number.find_first_not_of(" \t\n\v\f\r");
  // "device_" alone leaves an empty number (npos) and "device_-1" starts with '-', so both give 0
  // instead of letting strtoull parse a sign.
  if (first == std::string::npos || number[first] < '0' || number[first] > '9') return 0;
  errno = 0;
  const unsigned long long value = std::strtoull(number.c_str(), nullptr, 10);
  // errno is cleared first so only this call's overflow counts; a number past 64 bits gives 0
  // rather than ULLONG_MAX.
  if (errno == ERANGE) return 0;
  // The cast keeps the low 32 bits, so device_4294967299 becomes device 3.
  return static_cast<std::uint32_t>(value);
}

SourceRefId lookup_split_source_ref(const SplitSourceRefMap& source_refs, const SplitTableInventory* table) {
  if (table == nullptr) return SourceRefId{};
  return source_refs.at(split_source_key(*table));
}

SymbolId intern_text_column(NativeIr& profile, const ProfileStatement& statement, int column) {
  // sqlite3_column_text returns null for SQL NULL; the length is fetched after the text, as SQLite
  // requires, so the view covers the full stored bytes.
  const unsigned char* text = sqlite3_column_text(statement.stmt(), column);
  if (text == nullptr) return profile.symbols.intern(std::string_view());
  return profile.symbols.intern(
      std::string_view(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement.stmt(), column))));
}

std::string split_read_error_prefix(std::string_view what, const SplitTableInventory& table) {
  return "failed to load split " + std::string(what) + ": " + table.database_path + ": ";
}

}  // namespace quillmoth::ascend_sqlite_detail
