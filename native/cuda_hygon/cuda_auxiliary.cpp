/*
 * Loads the CUDA auxiliary activity tables of an Nsight Systems SQLite export (runtime calls,
 * memory copies and sets, synchronisations and CUDA events) into the profile as trace events and
 * tasks, plus runtime calls for the runtime table. load_cuda_auxiliary_activity walks the fixed
 * table list, skips tables absent from the inventory or empty, resolves each table's columns
 * case-insensitively with fallbacks, and lets start-less tables through only as CUDA event
 * metadata. load_auxiliary_table then runs one query whose column positions are fixed by
 * AuxColumn, reading NULL for absent columns, and names every row through an AuxiliaryRowNamer
 * that interns each distinct name or shape once. The sync-type id table is read only when the sync
 * table itself is reached.
 */
#include <stdexcept>

#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/hash_combine.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

constexpr std::string_view kRuntimeTable = "CUPTI_ACTIVITY_KIND_RUNTIME";
constexpr std::string_view kMemcpyTable = "CUPTI_ACTIVITY_KIND_MEMCPY";
constexpr std::string_view kMemsetTable = "CUPTI_ACTIVITY_KIND_MEMSET";
constexpr std::string_view kSyncTable = "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION";
constexpr std::string_view kCudaEventTable = "CUPTI_ACTIVITY_KIND_CUDA_EVENT";
constexpr std::string_view kSyncTypeTable = "ENUM_CUPTI_SYNC_TYPE";
constexpr std::string_view kSyncTypePrefix = "CUPTI_ACTIVITY_SYNCHRONIZATION_TYPE_";
// The four identity columns a start-less CUDA event table must still declare to be accepted as
// metadata.
constexpr const char* kCudaEventIdentityColumns[] = {"deviceId", "contextId", "streamId", "eventId"};

// Result positions of the auxiliary query.
enum AuxColumn : int {
  // Must match auxiliary_query's select list: rowid, start, then the thirteen columns in its loop
  // order, so kValue is 14; reordering either side misreads every row.
  kRowId = 0,
  kStart,
  kEnd,
  kDevice,
  kStream,
  kCorrelation,
  kName,
  kGlobalTid,
  kProcess,
  kThread,
  kContext,
  kGlobalPid,
  kCopyKind,
  kBytes,
  kValue,
};

// The columns of one auxiliary table, as the table declares them; empty
// where the table has no such column.
struct AuxiliaryColumns {
  std::string start;
  std::string end;
  std::string device;
  std::string stream;
  std::string correlation;
  std::string name;
  std::string global_tid;
  std::string process;
  std::string thread;
  std::string context;
  std::string global_pid;
  std::string copy_kind;
  std::string bytes;
  std::string value;
};

// Where several candidates are listed, the first one the table declares wins; for example, a copy
// table without nameId or shortName is named by copyKind, and a sync table by syncType.
AuxiliaryColumns resolve_auxiliary_columns(const CudaColumnMap& columns) {
  AuxiliaryColumns c;
  c.start = first_present_column(columns, {"start", "timestamp"});
  c.end = resolve_cuda_column(columns, "end");
  c.device = first_present_column(columns, {"deviceId", "device"});
  c.stream = first_present_column(columns, {"streamId", "stream"});
  c.correlation = resolve_cuda_column(columns, "correlationId");
  c.name = first_present_column(columns, {"nameId", "shortName", "copyKind", "syncType", "eventId"});
  c.global_tid = resolve_cuda_column(columns, "globalTid");
  c.process = first_present_column(columns, {"processId", "pid"});
  c.thread = first_present_column(columns, {"threadId", "tid"});
  c.context = resolve_cuda_column(columns, "contextId");
  c.global_pid = resolve_cuda_column(columns, "globalPid");
  c.copy_kind = resolve_cuda_column(columns, "copyKind");
  c.bytes = resolve_cuda_column(columns, "bytes");
  c.value = resolve_cuda_column(columns, "value");
  return c;
}

// Callers must pass a non-empty start column. Absent columns become the literal NULL so every
// position in AuxColumn stays fixed; rows with a NULL start are left out, and rowid breaks ties
// between equal starts so the row order is deterministic.
std::string auxiliary_query(std::string_view table, const AuxiliaryColumns& c) {
  const std::string start = quote_sql_identifier(c.start);
  std::string sql = "SELECT rowid, " + start;
  for (const std::string* column : {&c.end, &c.device, &c.stream, &c.correlation, &c.name, &c.global_tid,
                                    &c.process, &c.thread, &c.context, &c.global_pid, &c.copy_kind, &c.bytes,
                                    &c.value}) {
    sql += ", " + column_sql_or_null(*column);
  }
  return sql + " FROM " + quote_sql_identifier(table) + " WHERE " + start + " IS NOT NULL ORDER BY " + start +
         ", rowid";
}

// A table without a start column is refused, except a CUDA event table that
// only describes events by their identity (device, context, stream, event):
// it is metadata and adds nothing.
void check_metadata_only_table(std::string_view table, const CudaColumnMap& columns, const AuxiliaryColumns& c) {
  // Returns normally only for the CUDA event table with no end column and all four identity
  // columns; the caller then records the table and skips it.
  if (table != kCudaEventTable) {
    throw std::runtime_error("unsupported CUDA/Nsight " + std::string(table) +
                             " schema: missing start or timestamp");
  }
  if (!c.end.empty()) {
    throw std::runtime_error("unsupported CUDA/Nsight " + std::string(kCudaEventTable) +
                             " schema: end without start or timestamp");
  }
  const std::vector<std::string> missing = missing_cuda_event_identity_columns(columns);
  if (!missing.empty()) {
    throw std::runtime_error("unsupported CUDA/Nsight " + std::string(kCudaEventTable) +
                             " metadata schema: missing identity column(s): " + join_texts(missing, ", "));
  }
}

// Nsight packs a thread's identity as (vm << 48) | (pid << 24) | tid; the
// process and thread columns, when present, win over it.
void fill_in_from_global_tid(std::int64_t global_tid, std::int64_t& process_id, std::int64_t& thread_id) {
  // A negative global tid, including the -1 read for an absent or NULL column, leaves both ids
  // untouched.
  if (global_tid < 0) return;
  // For example, global_tid 16777223, that is (1 << 24) | 7, gives packed pid 1 and tid 7; the
  // 24-bit masks discard the vm bits. A packed pid of 0 is not used, while a thread id of 0 is.
  const std::int64_t packed_pid = (global_tid >> 24) & 0xFFFFFF;
  if (process_id < 0 && packed_pid != 0) process_id = packed_pid;
  if (thread_id < 0) thread_id = global_tid & 0xFFFFFF;
}

// How the rows of one table are named: copies by their kind and size, sets by
// their size (and value), other rows by their name column.
enum class AuxiliaryNaming : std::uint8_t { name_column, copy_shape, set_shape };

// Copies need both copyKind and bytes and sets need bytes; without them both fall back to their
// name column like the other tables.
AuxiliaryNaming auxiliary_naming(std::string_view table, const AuxiliaryColumns& c) {
  if (table == kMemcpyTable && !c.copy_kind.empty() && !c.bytes.empty()) return AuxiliaryNaming::copy_shape;
  if (table == kMemsetTable && !c.bytes.empty()) return AuxiliaryNaming::set_shape;
  return AuxiliaryNaming::name_column;
}

// Names of one table's rows. Integer names (string ids, sync types) are
// resolved once per distinct value.
class AuxiliaryRowNamer {
 public:
  // Naming mode, value presence and sync handling are fixed once per table here, so name_row only
  // branches on stored flags.
  AuxiliaryRowNamer(const CudaAuxiliaryTable& table, const AuxiliaryColumns& columns, const CudaStringTable& strings,
                    const CudaStringTable& sync_types)
      : table_(table),
        sync_types_(sync_types),
        naming_(auxiliary_naming(table.table, columns)),
        has_value_(!columns.value.empty()),
        is_sync_(table.table == kSyncTable) {
    const std::string& name_column = columns.name;
    // Only these columns hold StringIds ids; copyKind and eventId hold codes
    // whose numbers would name unrelated strings.
    const std::string lower = ascii_lower(name_column);
    // A function-local static outlives every namer, so strings_ always points at a live table, and
    // integer names from other columns find nothing and take the fallback.
    static const CudaStringTable no_strings;
    strings_ = (lower == "nameid" || lower == "shortname") ? &strings : &no_strings;
  }

  // Takes one of three paths: shape naming, cached by (kind or value, bytes); a non-integer name
  // read afresh on each row; or an integer code resolved once and cached. An empty result is never
  // cached, so each such row gets its own rowid-based fallback.
  SymbolId name_row(NativeIr& profile, const ProfileStatement& statement, std::int64_t rowid) {
    using sqlite_profile_detail::column_int64_or;
    if (naming_ != AuxiliaryNaming::name_column) {
      // A copy's kind or a set's value sits beside its size; a NULL reads as 0.
      const std::int64_t bytes = column_int64_or(statement, kBytes, 0);
      const std::int64_t other = column_int64_or(statement, naming_ == AuxiliaryNaming::copy_shape ? kCopyKind : kValue, 0);
      const auto [it, inserted] = by_shape_.try_emplace({other, bytes});
      if (inserted) it->second = profile.symbols.intern(shape_name(other, bytes));
      return it->second;
    }
    sqlite3_stmt* stmt = statement.stmt();
    if (sqlite3_column_type(stmt, kName) != SQLITE_INTEGER) {
      // The sync name is stored in sync_text_ so the string_view still points at live text when it
      // is interned below.
      const std::string_view text = is_sync_ ? std::string_view(sync_text_ = read_cuda_sync_type_name(
                                                                    statement, kName, sync_types_))
                                             : read_cuda_name_column(statement, kName, *strings_);
      return text.empty() ? intern_fallback(profile, rowid) : profile.symbols.intern(text);
    }
    const std::int64_t code = sqlite3_column_int64(stmt, kName);
    // Later rows with the same code reuse the interned symbol without another string-table lookup.
    if (const auto it = by_code_.find(code); it != by_code_.end()) return it->second;
    std::string text = is_sync_ ? read_cuda_sync_type_name(statement, kName, sync_types_)
                                : std::string(read_cuda_name_column(statement, kName, *strings_));
    if (text.empty()) return intern_fallback(profile, rowid);
    const SymbolId name = profile.symbols.intern(std::move(text));
    by_code_.emplace(code, name);
    return name;
  }

 private:
  struct ShapeHash {
    // Combines both halves so that the same size with a different kind or value gets its own
    // entry.
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& shape) const {
      return hash_fields(shape.first, shape.second);
    }
  };

  // For example, a set of 256 bytes with value 0 is named "CudaMemset bytes=256 value=0", or
  // "CudaMemset bytes=256" when the table has no value column; copies use cuda_memcpy_name.
  std::string shape_name(std::int64_t other, std::int64_t bytes) const {
    if (naming_ == AuxiliaryNaming::copy_shape) return cuda_memcpy_name(other, bytes);
    std::string name = "CudaMemset bytes=" + std::to_string(bytes);
    if (has_value_) name += " value=" + std::to_string(other);
    return name;
  }

  // Gives an unnamed row the table's fallback label plus its rowid, e.g. label_42 for rowid 42; a
  // negative rowid prints as its unsigned 64-bit value.
  SymbolId intern_fallback(NativeIr& profile, std::int64_t rowid) {
    return profile.symbols.intern(std::string(table_.fallback_label) + "_" +
                                  std::to_string(static_cast<std::uint64_t>(rowid)));
  }

  const CudaAuxiliaryTable& table_;
  const CudaStringTable& sync_types_;
  const CudaStringTable* strings_ = nullptr;
  AuxiliaryNaming naming_ = AuxiliaryNaming::name_column;
  bool has_value_ = false;
  bool is_sync_ = false;
  std::string sync_text_;
  // Keyed by the raw integer name code; only codes that resolved to a non-empty name are stored.
  std::unordered_map<std::int64_t, SymbolId> by_code_;
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, SymbolId, ShapeHash> by_shape_;
};

// All rows of the table share one source reference whose row id is 0; each row carries its own
// rowid instead.
void load_auxiliary_table(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                          const CudaAuxiliaryTable& table, const AuxiliaryColumns& columns,
                          const CudaStringTable& strings, const CudaStringTable& sync_types) {
  const ProfileStatement statement(db, auxiliary_query(table.table, columns));
  const SourceRefId source =
      profile.source_refs.append({
          .source_kind = options.source_kind,
          .source_path = options.db_path,
          .source_table = std::string(table.table),
          .source_row_id = 0,
      });
  const bool is_runtime = table.table == kRuntimeTable;
  const bool is_cuda_event = table.table == kCudaEventTable;
  const bool has_device_column = !columns.device.empty();
  const std::string error_prefix = "failed to load CUDA/Nsight " + std::string(table.table) + ": ";
  AuxiliaryRowNamer namer(table, columns, strings, sync_types);
  CudaStreamMap streams;
  // Interned on the first kept row, so a table whose rows are all skipped adds no task-type
  // symbol.
  SymbolId task_type;
  SymbolId runtime_api_type;
  std::uint64_t row_number = 0;

  using sqlite_profile_detail::column_int64_or;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    ++row_number;
    const std::int64_t rowid = column_int64_or(statement, kRowId, 0);
    const std::int64_t start_ns = column_int64_or(statement, kStart, 0);
    // A NULL end reads as the start, which the next step turns into an instant: start 100 with end
    // 100 or 90 becomes end 101, while start INT64_MAX overflows and the row is skipped.
    std::int64_t end_ns = column_int64_or(statement, kEnd, start_ns);
    // Instants and rows ending before they start last one nanosecond; a row
    // starting at the last representable nanosecond has no such end.
    if (end_ns <= start_ns && __builtin_add_overflow(start_ns, 1, &end_ns)) continue;
    // A CUDA event whose completion time was not collected has timestamp 0.
    if (is_cuda_event && start_ns == 0) continue;
    // False when the table has no device column or the row's device is NULL or negative.
    const bool has_device_id = has_device_column && column_int64_or(statement, kDevice, -1) >= 0;
    // Throws when the value does not fit in 32 bits, so a single bad device or stream id stops the
    // whole table.
    const std::uint32_t device_id = read_cuda_device_number(statement, kDevice, "deviceId", row_number);
    const std::uint32_t stream_id = read_cuda_device_number(statement, kStream, "streamId", row_number);
    const std::int64_t correlation_id = column_int64_or(statement, kCorrelation, -1);
    const std::int64_t global_tid = column_int64_or(statement, kGlobalTid, -1);
    std::int64_t process_id = column_int64_or(statement, kProcess, -1);
    std::int64_t thread_id = column_int64_or(statement, kThread, -1);
    fill_in_from_global_tid(global_tid, process_id, thread_id);
    const std::int64_t global_pid = column_int64_or(statement, kGlobalPid, -1);
    // Prefers globalPid and falls back to globalTid; both read -1 when absent.
    const std::int64_t process_key = cuda_process_key(global_pid >= 0 ? global_pid : global_tid);

    register_device_stream(profile, streams, source, device_id, stream_id);
    const SymbolId name = namer.name_row(profile, statement, rowid);
    // The task-type symbol is reused as the task's type, op type and compute task type below.
    if (!task_type.valid()) task_type = profile.symbols.intern(table.task_type);
    if (is_runtime) {
      if (!runtime_api_type.valid()) runtime_api_type = profile.symbols.intern("cuda_runtime");
      profile.runtime_calls.append({
          .source_ref_id = source,
          .source_row_id = rowid,
          .provider = RuntimeProvider::cuda,
          .clock_domain = ClockDomain::profiler_host,
          .correlation_kind = CorrelationKind::cuda_correlation_id,
          .start_ns = start_ns,
          .end_ns = end_ns,
          .correlation_id = correlation_id,
          .process_id = process_id,
          .thread_id = thread_id,
          .global_tid = global_tid,
          .context_id = column_int64_or(statement, kContext, -1),
          .has_device_id = has_device_id,
          .device_id = device_id,
          .api_type = runtime_api_type,
          .api_name = name,
          .process_key = process_key,
      });
    }
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = source,
        .source_row_id = rowid,
        .device_id = device_id,
        .stream_id = stream_id,
        .start_ns = start_ns,
        .end_ns = end_ns,
        .raw_name = name,
    });
    // Correlates by CUDA correlation id when present and otherwise uses the rowid as task id;
    // global_task_id and connection_id stay -1 without one.
    const std::int64_t raw_task_id = correlation_id >= 0 ? correlation_id : rowid;
    profile.tasks.append({
        .source_ref_id = source,
        .trace_event_id = event,
        .task_id = raw_task_id,
        .global_task_id = correlation_id,
        .connection_id = correlation_id,
        .context_id = -1,
        .task_type = task_type,
        .op_name = name,
        .op_type = task_type,
        .compute_task_type = task_type,
        .process_key = process_key,
    });
  }
}

}  // namespace

// For example, kind 1 with 4096 bytes gives "CudaMemcpy kind=1 bytes=4096", the same text
// shape_name uses for copies.
std::string cuda_memcpy_name(std::int64_t copy_kind, std::int64_t bytes) {
  std::string name = "CudaMemcpy kind=";
  name += std::to_string(copy_kind);
  name += " bytes=";
  name += std::to_string(bytes);
  return name;
}

// Each entry's first field matches the table-name constants above. The list order is the load
// order, so the sync table is read before the CUDA event table.
const std::vector<CudaAuxiliaryTable>& cuda_auxiliary_table_list() {
  static const std::vector<CudaAuxiliaryTable> tables = {
      {"CUPTI_ACTIVITY_KIND_RUNTIME", "CUDA_RUNTIME_AUX", "CudaRuntime"},
      {"CUPTI_ACTIVITY_KIND_MEMCPY", "CUDA_MEMCPY_AUX", "CudaMemcpy"},
      {"CUPTI_ACTIVITY_KIND_MEMSET", "CUDA_MEMSET_AUX", "CudaMemset"},
      {"CUPTI_ACTIVITY_KIND_SYNCHRONIZATION", "CUDA_SYNC_AUX", "CudaSync"},
      {"CUPTI_ACTIVITY_KIND_CUDA_EVENT", "CUDA_EVENT_AUX", "CudaEvent"},
  };
  return tables;
}

std::vector<std::string> missing_cuda_event_identity_columns(const CudaColumnMap& columns) {
  std::vector<std::string> missing;
  // Uses the same case-insensitive lookup as every other column, so the returned names are the
  // canonical spellings, not the table's own.
  for (const char* column : kCudaEventIdentityColumns) {
    if (resolve_cuda_column(columns, column).empty()) missing.emplace_back(column);
  }
  return missing;
}

// A table missing from the export yields an empty map, but a present table without both id and
// name columns throws.
CudaStringTable load_id_name_table(const ReadOnlyDatabase& db, std::string_view table) {
  if (!list_contains(list_cuda_tables(db), table)) return CudaStringTable{};
  const CudaColumnMap columns = read_cuda_table_columns(db, table);
  const std::string id_column = resolve_cuda_column(columns, "id");
  const std::string name_column = resolve_cuda_column(columns, "name");
  if (id_column.empty() || name_column.empty()) {
    throw std::runtime_error("unsupported CUDA/Nsight " + std::string(table) +
                             " schema: expected id and name columns");
  }
  return load_cuda_id_text_table(db, table, id_column, name_column,
                                 "failed to load CUDA/Nsight " + std::string(table) + ": ");
}

// A synchronisation row names its type as text or as an ENUM_CUPTI_SYNC_TYPE
// id, e.g. 3 for CUPTI_ACTIVITY_SYNCHRONIZATION_TYPE_STREAM_SYNCHRONIZE,
// which names the row STREAM_SYNCHRONIZE.
std::string read_cuda_sync_type_name(const ProfileStatement& statement, int column,
                                     const CudaStringTable& sync_types) {
  sqlite3_stmt* stmt = statement.stmt();
  // NULL and real values give an empty name, which the namer turns into the rowid fallback; an id
  // missing from the enum table gives, for example, CUDA_SYNC_TYPE_9.
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_TEXT) return sqlite_profile_detail::column_text(statement, column);
  if (type != SQLITE_INTEGER) return std::string();
  const std::int64_t value = sqlite3_column_int64(stmt, column);
  const auto it = sync_types.find(value);
  if (it == sync_types.end()) return "CUDA_SYNC_TYPE_" + std::to_string(value);
  const std::string_view text = it->second;
  return std::string(text.starts_with(kSyncTypePrefix) ? text.substr(kSyncTypePrefix.size()) : text);
}

void load_cuda_auxiliary_activity(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                                  const CudaNsysInventory& inventory, const CudaStringTable& strings) {
  // Stays empty until the sync table is reached, and is filled only when that table is listed and
  // has rows.
  CudaStringTable sync_types;
  for (const CudaAuxiliaryTable& table : cuda_auxiliary_table_list()) {
    if (!list_contains(inventory.activity_tables, table.table)) continue;
    const std::int64_t row_count = count_cuda_table_rows(db, table.table);
    // A count of 0 skips the table before its columns are read.
    if (row_count <= 0) continue;
    if (table.table == kSyncTable) sync_types = load_id_name_table(db, kSyncTypeTable);
    const CudaColumnMap column_map = read_cuda_table_columns(db, table.table);
    const AuxiliaryColumns columns = resolve_auxiliary_columns(column_map);
    if (columns.start.empty()) {
      check_metadata_only_table(table.table, column_map, columns);
      if (options.timings) {
        options.diagnostics->inventory("cuda_nsys_metadata_only_table=" + std::string(table.table));
      }
      continue;
    }
    // Grows capacity by the full row count before loading, although rows the loader skips leave
    // part of it unused.
    const auto reserve = [row_count](auto& rows) { rows.reserve(rows.size() + static_cast<std::size_t>(row_count)); };
    reserve(profile.trace_events);
    reserve(profile.tasks);
    if (table.table == kRuntimeTable) reserve(profile.runtime_calls);
    load_auxiliary_table(db, profile, options, table, columns, strings, sync_types);
  }
}

}  // namespace quillmoth::cuda_nsys_detail
