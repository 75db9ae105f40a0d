/*
 * Reads id-to-text tables of an Nsight export into a CudaStringTable. load_cuda_string_ids checks
 * that StringIds has its id and value columns, then passes the resolved names to
 * load_cuda_id_text_table, which reads any two-column id/text table.
 */
#include <stdexcept>

#include "cuda_hygon/cuda_nsys_access.hpp"

namespace quillmoth::cuda_nsys_detail {

// StringIds holds the texts that other tables name by id ("nameId",
// "shortName", ...): one row per id, e.g. (42, 'cudaLaunchKernel').
CudaStringTable load_cuda_string_ids(const ReadOnlyDatabase& db) {
  const CudaColumnMap columns = read_cuda_table_columns(db, kCudaStringIdsTable);
  const std::string id_column = resolve_cuda_column(columns, "id");
  const std::string value_column = resolve_cuda_column(columns, "value");
  // An empty resolved name counts as missing; both columns are checked before throwing, so one
  // error lists each absent column, e.g. "id, value".
  std::vector<std::string> missing;
  if (id_column.empty()) missing.emplace_back("id");
  if (value_column.empty()) missing.emplace_back("value");
  if (!missing.empty()) {
    throw std::runtime_error("unsupported CUDA/Nsight StringIds schema: missing required column(s): " +
                             join_texts(missing, ", "));
  }
  return load_cuda_id_text_table(db, kCudaStringIdsTable, id_column, value_column,
                                 "failed to load CUDA/Nsight StringIds: ");
}

CudaStringTable load_cuda_id_text_table(const ReadOnlyDatabase& db, std::string_view table,
                                        std::string_view id_column, std::string_view text_column,
                                        std::string_view error_prefix) {
  const std::string id = quote_sql_identifier(id_column);
  const ProfileStatement statement(db, "SELECT " + id + ", " + quote_sql_identifier(text_column) + " FROM " +
                                           quote_sql_identifier(table) + " ORDER BY " + id);
  CudaStringTable texts;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    // A row whose id is NULL is skipped rather than stored under id 0.
    if (sqlite3_column_type(statement.stmt(), 0) == SQLITE_NULL) continue;
    const std::int64_t key = sqlite_profile_detail::column_int64_or(statement, 0, 0);
    // Rows arrive in id order, and the first text read for a repeated id is the one kept.
    if (!texts.contains(key)) texts.emplace(key, sqlite_profile_detail::column_text(statement, 1));
  }
  return texts;
}

}  // namespace quillmoth::cuda_nsys_detail
