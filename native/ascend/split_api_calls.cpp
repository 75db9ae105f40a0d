#include "ascend/split_api_calls.hpp"

#include <string>

#include "ascend/sqlite_access.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// ApiData times are in units of 10 ns; false when the nanoseconds do not fit.
bool api_data_ns(std::int64_t value, std::int64_t& ns) { return !__builtin_mul_overflow(value, 10, &ns); }

}  // namespace

// An ApiData row such as (rowid 3, start 100, end 250, connection_id 12,
// id 'aclnnMatmul', thread_id 4101, process_id 4100, device_id 0,
// context_id -1, type 'ACL_OP'): a call from 1000 ns to 2500 ns.
void load_split_api_runtime_calls(const SplitTableInventory* table, SourceRefId source_ref_id, NativeIr& profile) {
  if (table == nullptr || !source_ref_id.valid()) return;
  const ReadOnlyDatabase db(table->database_path);
  const auto has = [&](const char* column) { return ascend_table_has_column(db, "ApiData", column); };
  const bool has_thread_id = has("thread_id");
  const bool has_process_id = has("process_id");
  const bool has_device_id = has("device_id");
  const bool has_context_id = has("context_id");
  const bool has_type = has("type");
  const std::string sql = std::string("SELECT rowid, start, end, connection_id, id, ") +
                          (has_thread_id ? "thread_id, " : "-1, ") + (has_process_id ? "process_id, " : "-1, ") +
                          (has_device_id ? "device_id, " : "NULL, ") + (has_context_id ? "context_id, " : "-1, ") +
                          (has_type ? "type " : "NULL ") +
                          "FROM ApiData WHERE start IS NOT NULL AND end IS NOT NULL AND end > start "
                          "ORDER BY start, end, rowid";
  const ProfileStatement statement(db, sql);
  const std::string error_prefix = split_read_error_prefix("ApiData runtime calls", *table);
  SymbolId default_api_type;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    std::int64_t start_ns = 0;
    std::int64_t end_ns = 0;
    // The query compares the stored values: a real or text time can pass it
    // and still have no positive duration as an integer.
    if (!api_data_ns(column_int64_or(statement, 1, 0), start_ns) ||
        !api_data_ns(column_int64_or(statement, 2, 0), end_ns) || end_ns <= start_ns) {
      continue;
    }
    const SymbolId api_name = profile.symbols.intern(column_text(statement, 4));
    SymbolId api_type;
    if (sqlite3_column_type(statement.stmt(), 9) != SQLITE_NULL) {
      api_type = profile.symbols.intern(column_text(statement, 9));
    } else {
      if (!default_api_type.valid()) default_api_type = profile.symbols.intern("cann_api");
      api_type = default_api_type;
    }
    const std::optional<std::int64_t> device_id = column_optional_int64(statement, 7);
    const bool has_device = device_id.has_value() && *device_id >= 0;
    profile.runtime_calls.append(source_ref_id, column_non_negative(statement, 0), kRuntimeProviderAscend,
                                 kClockDomainProfilerHost, kCorrelationAscendConnectionId, start_ns, end_ns,
                                 column_int64_or(statement, 3, -1), column_int64_or(statement, 6, -1),
                                 column_int64_or(statement, 5, -1), std::int64_t{-1},
                                 column_int64_or(statement, 8, -1), has_device,
                                 has_device ? static_cast<std::uint32_t>(*device_id) : std::uint32_t{0}, api_type,
                                 api_name);
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
