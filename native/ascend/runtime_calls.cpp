#include "ascend/runtime_calls.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ascend/parallel_table_read.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

bool cann_api_order_less(const RuntimeCallRow& a, const RuntimeCallRow& b) {
  return std::tie(a.start_ns, a.end_ns, a.source_row_id) < std::tie(b.start_ns, b.end_ns, b.source_row_id);
}

// While the rows are filled and ordered, a call's STRING_IDS name and type
// wait in the process and thread id fields, which are made from globalTid
// afterwards, and whether the type was recorded in the context id.
void hold_name_ids(RuntimeCallRow& call, std::int64_t name, std::optional<std::int64_t> type) {
  call.process_id = name;
  call.thread_id = type.value_or(-1);
  call.context_id = type.has_value() ? 1 : 0;
}

// Reads one range's calls into `calls` in rowid order; returns how many it read.
std::size_t fill_cann_api_range(const ReadOnlyDatabase& db, const std::string& sql,
                                const std::optional<RowidRange>& range, SourceRefId source_ref_id,
                                std::span<RuntimeCallRow> calls) {
  const ProfileStatement statement(db, range ? sql + "AND rowid BETWEEN ? AND ?" : sql);
  if (range) bind_rowid_range(statement, 1, *range);
  std::size_t count = 0;
  while (sqlite_profile_detail::step_row(statement, "failed to load Ascend CANN_API runtime calls: ")) {
    const std::int64_t start_ns = column_int64_or(statement, 1, 0);
    const std::int64_t end_ns = column_int64_or(statement, 2, 0);
    // The query compares the stored values: a real or text time can pass it
    // and still have no positive duration as an integer.
    if (end_ns <= start_ns) continue;
    if (count == calls.size()) {
      throw std::runtime_error("failed to load Ascend CANN_API runtime calls: the table changed while it was read");
    }
    RuntimeCallRow& call = calls[count++];
    call.source_ref_id = source_ref_id;
    call.source_row_id = column_non_negative(statement, 0);
    call.provider = RuntimeProvider::ascend;
    call.clock_domain = ClockDomain::profiler_host;
    call.correlation_kind = CorrelationKind::ascend_connection_id;
    call.start_ns = start_ns;
    call.end_ns = end_ns;
    call.correlation_id = column_int64_or(statement, 3, -1);
    call.global_tid = column_int64_or(statement, 5, -1);
    const std::int64_t device_id = column_int64_or(statement, 6, -1);
    call.has_device_id = device_id >= 0;
    call.device_id = call.has_device_id ? static_cast<std::uint32_t>(device_id) : std::uint32_t{0};
    hold_name_ids(call, column_int64_or(statement, 4, -1), column_optional_int64(statement, 7));
  }
  return count;
}

// Puts the calls in (start, end, rowid) order; their ids move with them.
// Tables are stored as a few runs in time order (one per device, say):
// those are merged pairwise, anything else is sorted.
void order_runtime_calls(std::span<RuntimeCallRow> calls) {
  constexpr std::size_t kMaxMergedRuns = 64;
  std::vector<std::size_t> run_starts{0};
  for (std::size_t i = 1; i < calls.size() && run_starts.size() <= kMaxMergedRuns; ++i) {
    if (cann_api_order_less(calls[i], calls[i - 1])) run_starts.push_back(i);
  }
  if (run_starts.size() == 1) return;
  if (run_starts.size() > kMaxMergedRuns) {
    std::sort(calls.begin(), calls.end(), cann_api_order_less);
    return;
  }
  merge_runs_in_place(calls.begin(), std::move(run_starts), calls.size(), cann_api_order_less);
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
  // Each range fills its own stretch of the table, as long as it can hold
  // at most; the stretches are then closed up in rowid order.
  const TableReadPlan plan =
      plan_table_read(db, "CANN_API", options.threads, "failed to load Ascend CANN_API runtime calls: ");
  const std::vector<std::size_t> room = room_for_planned_ranges(db, options.db_path, "CANN_API", plan,
                                                                "failed to load Ascend CANN_API runtime calls: ");
  std::size_t total_room = 0;
  for (const std::size_t r : room) total_room += r;
  NativeIr& profile = symbols.profile();
  const std::size_t first_call = profile.runtime_calls.size();
  const std::span<RuntimeCallRow> calls = profile.runtime_calls.append_default_rows(total_room);
  std::vector<std::size_t> filled(plan.ranges.size());
  std::vector<std::size_t> offsets(plan.ranges.size());
  for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] = offsets[i - 1] + room[i - 1];
  for_each_planned_range(db, options.db_path, plan,
                         [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t i) {
                           filled[i] = fill_cann_api_range(reader, sql, range, source_ref_id,
                                                           calls.subspan(offsets[i], room[i]));
                         });
  std::size_t total = filled.empty() ? 0 : filled[0];
  for (std::size_t i = 1; i < filled.size(); ++i) {
    if (offsets[i] != total) {
      std::copy_n(calls.begin() + static_cast<std::ptrdiff_t>(offsets[i]), filled[i],
                  calls.begin() + static_cast<std::ptrdiff_t>(total));
    }
    total += filled[i];
  }
  profile.runtime_calls.truncate(first_call + total);
  const std::span<RuntimeCallRow> loaded = calls.first(total);
  order_runtime_calls(loaded);

  // Calls are numbered and their names interned in (start, end, rowid)
  // order, each call's name before its type.
  SymbolId default_api_type;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    RuntimeCallRow& call = loaded[i];
    call.id = RuntimeCallId{static_cast<std::uint32_t>(first_call + i)};
    call.api_name = symbols.symbol_for(call.process_id);
    if (call.context_id == 1) {
      call.api_type = symbols.symbol_for(call.thread_id);
    } else {
      if (!default_api_type.valid()) default_api_type = profile.symbols.intern("cann_api");
      call.api_type = default_api_type;
    }
    // globalTid packs the process id in its high 32 bits and the thread id in its low 32 bits.
    call.process_id = call.global_tid < 0 ? -1 : (call.global_tid >> 32);
    call.thread_id = call.global_tid < 0 ? -1 : (call.global_tid & 0xFFFFFFFFLL);
    call.context_id = -1;
    check_row_before_append(call);
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
