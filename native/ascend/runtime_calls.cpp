#include "ascend/runtime_calls.hpp"

#include <string>

namespace quillmoth::ascend_sqlite_detail {

void load_cann_api_runtime_calls(const ReadOnlyDatabase& db, StringIdSymbols& symbols, SourceRefId source_ref_id) {
  const bool has_global_tid = ascend_table_has_column(db, "CANN_API", "globalTid");
  const bool has_device_id = ascend_table_has_column(db, "CANN_API", "deviceId");
  const bool has_type = ascend_table_has_column(db, "CANN_API", "type");
  const std::string sql = std::string("SELECT rowid, startNs, endNs, connectionId, name, ") +
                          (has_global_tid ? "globalTid, " : "-1, ") + (has_device_id ? "deviceId, " : "NULL, ") +
                          (has_type ? "type " : "NULL ") +
                          "FROM CANN_API WHERE startNs IS NOT NULL AND endNs IS NOT NULL AND endNs > startNs "
                          "ORDER BY startNs, endNs, rowid";
  const ProfileStatement statement(db, sql);
  NativeIr& profile = symbols.profile();
  SymbolId default_api_type;
  while (sqlite_profile_detail::step_row(statement, "failed to load Ascend CANN_API runtime calls: ")) {
    const SymbolId api_name = symbols.symbol_for(column_int64_or(statement, 4, -1));
    SymbolId api_type;
    if (sqlite3_column_type(statement.stmt(), 7) == SQLITE_NULL) {
      if (!default_api_type.valid()) default_api_type = profile.symbols.intern("cann_api");
      api_type = default_api_type;
    } else {
      api_type = symbols.symbol_for(column_int64_or(statement, 7, -1));
    }
    // globalTid packs the process id in its high 32 bits and the thread id in its low 32 bits.
    const std::int64_t global_tid = column_int64_or(statement, 5, -1);
    const std::int64_t process_id = global_tid < 0 ? -1 : (global_tid >> 32);
    const std::int64_t thread_id = global_tid < 0 ? -1 : (global_tid & 0xFFFFFFFFLL);
    const std::int64_t device_id = column_int64_or(statement, 6, -1);
    const bool has_device = device_id >= 0;
    profile.runtime_calls.append(source_ref_id, column_non_negative(statement, 0), kRuntimeProviderAscend,
                                 kClockDomainProfilerHost, kCorrelationAscendConnectionId,
                                 column_int64_or(statement, 1, 0), column_int64_or(statement, 2, 0),
                                 column_int64_or(statement, 3, -1), process_id, thread_id, global_tid,
                                 std::int64_t{-1}, has_device,
                                 has_device ? static_cast<std::uint32_t>(device_id) : std::uint32_t{0}, api_type,
                                 api_name);
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
