#include "ascend/split_api_calls.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ascend/parallel_table_read.hpp"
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
  // Read in stored order and put in (start, end, rowid) order here: the
  // host records its calls nearly in time order, so that is a few linear
  // merges instead of SQLite sorting the whole table.
  const std::string sql = std::string("SELECT rowid, start, end, connection_id, id, ") +
                          (has_thread_id ? "thread_id, " : "-1, ") + (has_process_id ? "process_id, " : "-1, ") +
                          (has_device_id ? "device_id, " : "NULL, ") + (has_context_id ? "context_id, " : "-1, ") +
                          (has_type ? "type " : "NULL ") +
                          "FROM ApiData WHERE start IS NOT NULL AND end IS NOT NULL AND end > start ORDER BY rowid";
  const ProfileStatement statement(db, sql);
  const std::string error_prefix = split_read_error_prefix("ApiData runtime calls", *table);
  std::vector<RuntimeCallRow> calls;
  calls.reserve(static_cast<std::size_t>(table->row_count));
  SymbolId default_api_type;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    RuntimeCallRow call;
    // The query compares the stored values: a real or text time can pass it
    // and still have no positive duration as an integer.
    if (!api_data_ns(column_int64_or(statement, 1, 0), call.start_ns) ||
        !api_data_ns(column_int64_or(statement, 2, 0), call.end_ns) || call.end_ns <= call.start_ns) {
      continue;
    }
    call.source_row_id = column_non_negative(statement, 0);
    call.correlation_id = column_int64_or(statement, 3, -1);
    call.api_name = intern_text_column(profile, statement, 4);
    call.thread_id = column_int64_or(statement, 5, -1);
    call.process_id = column_int64_or(statement, 6, -1);
    const std::optional<std::int64_t> device_id = column_optional_int64(statement, 7);
    call.has_device_id = device_id.has_value() && *device_id >= 0;
    call.device_id = call.has_device_id ? static_cast<std::uint32_t>(*device_id) : 0;
    call.context_id = column_int64_or(statement, 8, -1);
    if (sqlite3_column_type(statement.stmt(), 9) != SQLITE_NULL) {
      call.api_type = intern_text_column(profile, statement, 9);
    } else {
      if (!default_api_type.valid()) default_api_type = profile.symbols.intern("cann_api");
      call.api_type = default_api_type;
    }
    calls.push_back(call);
  }

  const auto by_time = [](const RuntimeCallRow& a, const RuntimeCallRow& b) {
    return std::tie(a.start_ns, a.end_ns, a.source_row_id) < std::tie(b.start_ns, b.end_ns, b.source_row_id);
  };
  profile.runtime_calls.reserve(profile.runtime_calls.size() + calls.size());
  for (const std::uint32_t position : order_by_merging_runs(calls, by_time)) {
    const RuntimeCallRow& call = calls[position];
    profile.runtime_calls.append({
        .source_ref_id = source_ref_id,
        .source_row_id = call.source_row_id,
        .provider = RuntimeProvider::ascend,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = CorrelationKind::ascend_connection_id,
        .start_ns = call.start_ns,
        .end_ns = call.end_ns,
        .correlation_id = call.correlation_id,
        .process_id = call.process_id,
        .thread_id = call.thread_id,
        .global_tid = -1,
        .context_id = call.context_id,
        .has_device_id = call.has_device_id,
        .device_id = call.device_id,
        .api_type = call.api_type,
        .api_name = call.api_name,
    });
  }
}

// The calls were read once, for the runtime calls; their rows already hold
// everything the graph steps need, so ApiData is not read a second time.
AclGraphCannApiMetadata load_split_api_metadata(const SplitTableInventory* table, SourceRefId source_ref_id,
                                                const NativeIr& profile) {
  if (table == nullptr || !source_ref_id.valid()) return {};
  const bool has_thread_id = ascend_table_has_column(ReadOnlyDatabase(table->database_path), "ApiData", "thread_id");

  // The role of every name, looked up per call by its symbol.
  std::vector<AclGraphApiName> names;
  names.reserve(profile.symbols.size());
  AclGraphNamesPresent present;
  for (const std::string& text : profile.symbols.texts()) {
    names.push_back(classify_aclgraph_api_name(text));
    present.note(names.back().role);
  }
  if (!present.any_evidence()) return {};

  AclGraphApiCalls calls;
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    if (call.source_ref_id != source_ref_id || !call.api_name.valid()) continue;
    const AclGraphApiName& name = names[call.api_name.value];
    if (!present.wants(name.role)) continue;
    // A thread id that is NULL or negative is thread 0.
    add_aclgraph_api_call(calls, name, call.source_row_id, call.start_ns, call.end_ns, call.correlation_id,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(call.thread_id, 0)));
  }
  return build_aclgraph_api_metadata(std::move(calls), has_thread_id);
}

}  // namespace quillmoth::ascend_sqlite_detail
