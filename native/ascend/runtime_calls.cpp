#include "ascend/runtime_calls.hpp"

#include <string>
#include <tuple>
#include <vector>
#include <optional>

#include "ascend/parallel_table_read.hpp"
#include "model/huge_pages.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// One CANN_API row as read; names stay STRING_IDS ids until the rows are in order.
struct RawCannApiRow {
  std::int64_t rowid = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t connection_id = -1;
  std::int64_t name = -1;
  std::int64_t global_tid = -1;
  std::int64_t device_id = -1;  // -1: no device
  std::int64_t type = -1;
  bool has_type = false;
};

bool cann_api_order_less(const RawCannApiRow& a, const RawCannApiRow& b) {
  return std::tie(a.start_ns, a.end_ns, a.rowid) < std::tie(b.start_ns, b.end_ns, b.rowid);
}

OrderedPart<RawCannApiRow> read_cann_api_range(const ReadOnlyDatabase& db, const std::string& sql,
                                               const std::optional<RowidRange>& range, std::size_t expected_rows) {
  const ProfileStatement statement(db, range ? sql + "AND rowid BETWEEN ? AND ?" : sql);
  if (range) bind_rowid_range(statement, 1, *range);
  OrderedPart<RawCannApiRow> part;
  reserve_with_huge_pages(part.rows, expected_rows);
  while (sqlite_profile_detail::step_row(statement, "failed to load Ascend CANN_API runtime calls: ")) {
    RawCannApiRow row;
    row.rowid = column_non_negative(statement, 0);
    row.start_ns = column_int64_or(statement, 1, 0);
    row.end_ns = column_int64_or(statement, 2, 0);
    // The query compares the stored values: a real or text time can pass it
    // and still have no positive duration as an integer.
    if (row.end_ns <= row.start_ns) continue;
    row.connection_id = column_int64_or(statement, 3, -1);
    row.name = column_int64_or(statement, 4, -1);
    row.global_tid = column_int64_or(statement, 5, -1);
    row.device_id = column_int64_or(statement, 6, -1);
    const std::optional<std::int64_t> type = column_optional_int64(statement, 7);
    row.has_type = type.has_value();
    row.type = type.value_or(-1);
    part.rows.push_back(row);
  }
  part.order = order_by_merging_runs(part.rows, cann_api_order_less);
  return part;
}

}  // namespace

void load_cann_api_runtime_calls(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                 StringIdSymbols& symbols, SourceRefId source_ref_id) {
  const bool has_global_tid = ascend_table_has_column(db, "CANN_API", "globalTid");
  const bool has_device_id = ascend_table_has_column(db, "CANN_API", "deviceId");
  const bool has_type = ascend_table_has_column(db, "CANN_API", "type");
  const std::string sql = std::string("SELECT rowid, startNs, endNs, connectionId, name, ") +
                          (has_global_tid ? "globalTid, " : "-1, ") + (has_device_id ? "deviceId, " : "NULL, ") +
                          (has_type ? "type " : "NULL ") +
                          "FROM CANN_API WHERE startNs IS NOT NULL AND endNs IS NOT NULL AND endNs > startNs ";
  const auto parts = read_table_parts<OrderedPart<RawCannApiRow>>(
      db, options.db_path, "CANN_API", options.threads, "failed to load Ascend CANN_API runtime calls: ",
      [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t expected_rows) {
        return read_cann_api_range(reader, sql, range, expected_rows);
      });
  std::size_t total = 0;
  for (const auto& part : parts) total += part.rows.size();

  // Calls are appended in (start, end, rowid) order, the order their names are interned in.
  NativeIr& profile = symbols.profile();
  profile.runtime_calls.reserve(profile.runtime_calls.size() + total);
  SymbolId default_api_type;
  for_each_merged(parts, whole_part_runs(parts), cann_api_order_less, [&](const RawCannApiRow& row) {
    const SymbolId api_name = symbols.symbol_for(row.name);
    SymbolId api_type;
    if (row.has_type) {
      api_type = symbols.symbol_for(row.type);
    } else {
      if (!default_api_type.valid()) default_api_type = profile.symbols.intern("cann_api");
      api_type = default_api_type;
    }
    // globalTid packs the process id in its high 32 bits and the thread id in its low 32 bits.
    const std::int64_t process_id = row.global_tid < 0 ? -1 : (row.global_tid >> 32);
    const std::int64_t thread_id = row.global_tid < 0 ? -1 : (row.global_tid & 0xFFFFFFFFLL);
    const bool has_device = row.device_id >= 0;
    profile.runtime_calls.append({
        .source_ref_id = source_ref_id,
        .source_row_id = row.rowid,
        .provider = RuntimeProvider::ascend,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = CorrelationKind::ascend_connection_id,
        .start_ns = row.start_ns,
        .end_ns = row.end_ns,
        .correlation_id = row.connection_id,
        .process_id = process_id,
        .thread_id = thread_id,
        .global_tid = row.global_tid,
        .context_id = -1,
        .has_device_id = has_device,
        .device_id = has_device ? static_cast<std::uint32_t>(row.device_id) : std::uint32_t{0},
        .api_type = api_type,
        .api_name = api_name,
    });
  });
}

}  // namespace quillmoth::ascend_sqlite_detail
