/*
 * Column and value helpers shared by the CUDA/Nsight readers. Each table's columns are read into a
 * map from lowercased name to declared name, so lookups ignore case but generated SQL uses the
 * table's own spelling; an empty string stands for an absent column everywhere. Other helpers read
 * names and 32-bit device numbers from result rows, rejecting values that do not fit.
 */
#include <cstring>
#include <stdexcept>

#include "cuda_hygon/cuda_nsys_access.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

constexpr const char* kRequiredKernelColumns[] = {"start", "end", "deviceId", "streamId"};

}  // namespace

std::int64_t count_cuda_table_rows(const ReadOnlyDatabase& db, std::string_view table) {
  const ProfileStatement statement(db, "SELECT COUNT(*) FROM " + quote_sql_identifier(table));
  statement.step_one_row("failed to count CUDA/Nsight table " + std::string(table) + ": ");
  const std::int64_t count = sqlite_profile_detail::column_int64_or(statement, 0, 0);
  // A NULL count reads as 0, and a negative count is clamped to 0.
  return count < 0 ? 0 : count;
}

CudaColumnMap read_cuda_table_columns(const ReadOnlyDatabase& db, std::string_view table) {
  const std::string error_prefix = "failed to inspect CUDA/Nsight table " + std::string(table) + ": ";
  CudaColumnMap columns;
  for (std::string& name : table_columns(db, table, error_prefix)) {
    // try_emplace keeps the first declared spelling when two columns differ only in case.
    columns.try_emplace(ascii_lower(name), std::move(name));
  }
  return columns;
}

std::string resolve_cuda_column(const CudaColumnMap& columns, std::string_view name) {
  const auto it = columns.find(ascii_lower(name));
  return it == columns.end() ? std::string() : it->second;
}

std::vector<std::string> missing_cuda_kernel_columns(const CudaColumnMap& columns) {
  std::vector<std::string> missing;
  for (const char* column : kRequiredKernelColumns) {
    if (resolve_cuda_column(columns, column).empty()) missing.emplace_back(column);
  }
  return missing;
}

// The candidates are tried in order, so the earliest one the table declares wins; empty means none
// was present.
std::string first_present_column(const CudaColumnMap& columns, const std::vector<std::string_view>& candidates) {
  for (const std::string_view candidate : candidates) {
    std::string resolved = resolve_cuda_column(columns, candidate);
    if (!resolved.empty()) return resolved;
  }
  return std::string();
}

// Emitting NULL for an absent column keeps later result positions unchanged.
std::string column_sql_or_null(std::string_view resolved_column) {
  return resolved_column.empty() ? std::string("NULL") : quote_sql_identifier(resolved_column);
}

std::string_view read_cuda_name_column(const ProfileStatement& statement, int column,
                                       const CudaStringTable& strings) {
  sqlite3_stmt* stmt = statement.stmt();
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT: {
      // The view points into SQLite's row buffer, so it is only valid until the statement steps
      // again.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return text == nullptr ? std::string_view() : std::string_view(text, std::strlen(text));
    }
    case SQLITE_INTEGER: {
      // An integer is taken as a string-table id; an unknown id gives an empty view, as do NULL,
      // real and blob values.
      const auto it = strings.find(sqlite3_column_int64(stmt, column));
      return it == strings.end() ? std::string_view() : std::string_view(it->second);
    }
    default:
      return std::string_view();
  }
}

std::uint32_t require_cuda_u32(std::int64_t value, std::string_view what, std::uint64_t row_number) {
  // Casting to unsigned lets one shift reject both cases: -1 becomes all ones and 4294967296
  // shifts to 1, so both throw, while 0 to 4294967295 pass.
  if ((static_cast<std::uint64_t>(value) >> 32) != 0) {
    throw std::runtime_error("unsupported CUDA/Nsight " + std::string(what) + " at ordered kernel row " +
                             std::to_string(row_number) + ": expected a non-negative 32-bit integer");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t read_cuda_device_number(const ProfileStatement& statement, int column, std::string_view what,
                                      std::uint64_t row_number) {
  return require_cuda_u32(sqlite_profile_detail::column_non_negative(statement, column), what, row_number);
}

bool contains_any_substring(std::string_view text, const std::vector<std::string_view>& needles) {
  for (const std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool list_contains(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& entry : list) {
    if (entry == text) return true;
  }
  return false;
}

}  // namespace quillmoth::cuda_nsys_detail
