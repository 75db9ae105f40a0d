/*
 * Loads a hipprof SQLite database into a NativeIr. load_hygon_profile opens or borrows the
 * database, gives every table a source reference and reads STR_TABLE. It then runs the kernel
 * loader over each kernel table and the copy loader over each copy table, both filling one shared
 * stream map. HIP tables get source references but no rows. The helpers here build the shared
 * device-row query, read and range-check each row's span and place, and append a row's trace event
 * and task.
 */
#include "cuda_hygon/hygon_loader.hpp"

#include <optional>
#include <stdexcept>

#include "cuda_hygon/hygon_access.hpp"
#include "cuda_hygon/loader_support.hpp"
#include "model/timing.hpp"

namespace quillmoth {

namespace hygon_detail {

void append_hygon_device_event(NativeIr& profile, const HygonDeviceEvent& row) {
  // A row lasting no time, e.g. start 100 and end 100, adds neither event nor task.
  if (row.span.start_ns >= row.span.end_ns) return;
  const TraceEventId event = profile.trace_events.append({
      .source_ref_id = row.source_ref,
      .source_row_id = row.source_row_id,
      .device_id = row.span.device_id,
      .stream_id = row.span.queue_id,
      .start_ns = row.span.start_ns,
      .end_ns = row.span.end_ns,
      .raw_name = profile.symbols.intern(row.event_name),
  });
  // One interned task type fills both task_type and compute_task_type; connection and context ids
  // are set to -1.
  const SymbolId type = profile.symbols.intern(row.task_type);
  profile.tasks.append({
      .source_ref_id = row.source_ref,
      .trace_event_id = event,
      .task_id = row.raw_task_id,
      .global_task_id = row.raw_global_task_id,
      .connection_id = -1,
      .context_id = -1,
      .task_type = type,
      .op_name = row.op_name.empty() ? SymbolId{} : profile.symbols.intern(row.op_name),
      .op_type = row.op_type.empty() ? SymbolId{} : profile.symbols.intern(row.op_type),
      .compute_task_type = type,
      .comm_name = row.comm_name,
  });
}

std::string hygon_device_row_query(std::string_view table, std::string_view more_columns) {
  // The WHERE drops rows with a NULL bound or no positive duration. The four-key ORDER BY gives a
  // repeatable order for appended events and for the 1-based row numbers in errors; every table
  // queried this way needs an _Index column.
  return "SELECT BeginNs, EndNs, dev_id, queue_id, " + std::string(more_columns) + " FROM " +
         quote_sql_identifier(table) +
         " WHERE BeginNs IS NOT NULL AND EndNs IS NOT NULL AND EndNs > BeginNs"
         " ORDER BY BeginNs, EndNs, _Index, rowid";
}

namespace {

std::uint32_t require_hygon_u32(std::int64_t value, std::string_view column, std::string_view table,
                                std::uint64_t row_number) {
  // The unsigned cast makes a negative value wrap to high bits, so one shift catches both
  // negatives and values of 2^32 or more, e.g. 4294967296 shifted right by 32 is 1.
  if ((static_cast<std::uint64_t>(value) >> 32) != 0) {
    throw std::runtime_error("unsupported Hygon " + std::string(column) + " at ordered row " +
                             std::to_string(row_number) + " of table " + std::string(table) +
                             ": expected a non-negative 32-bit integer");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

HygonDeviceSpan read_hygon_device_span(const ProfileStatement& statement, std::string_view table,
                                       std::uint64_t row_number) {
  using sqlite_profile_detail::column_non_negative;
  HygonDeviceSpan span;
  span.start_ns = sqlite_profile_detail::column_int64_or(statement, 0, 0);
  span.end_ns = sqlite_profile_detail::column_int64_or(statement, 1, 0);
  span.device_id = require_hygon_u32(column_non_negative(statement, 2), "dev_id", table, row_number);
  span.queue_id = require_hygon_u32(column_non_negative(statement, 3), "queue_id", table, row_number);
  return span;
}

namespace {

// STR_TABLE rows such as (12, 'Cijk_Alik_Bljk_BBH_MT128x128x32'): kernel
// tables name their kernels by STR_ID. Read in table order, so that the text
// kept for a repeated id does not depend on the indexes SQLite may scan.
HygonStringTable load_hygon_strings(const ReadOnlyDatabase& db) {
  const ProfileStatement statement(db, "SELECT STR_ID, STR_NAME FROM STR_TABLE ORDER BY rowid");
  HygonStringTable strings;
  while (sqlite_profile_detail::step_row(statement, "failed to load Hygon STR_TABLE: ")) {
    // STR_ID falls back to -1, the same key the kernel loader uses when a Name is absent.
    const std::int64_t id = sqlite_profile_detail::column_int64_or(statement, 0, -1);
    if (!strings.contains(id)) strings.emplace(id, sqlite_profile_detail::column_text(statement, 1));
  }
  return strings;
}

}  // namespace

}  // namespace hygon_detail

NativeIr load_hygon_profile(const HygonLoadOptions& options) {
  using namespace hygon_detail;
  profile_loader_detail::require_readable_profile_path(options.db_path, "Hygon");
  StepTimings timings;
  Stopwatch step;
  std::optional<ReadOnlyDatabase> opened;
  if (options.database == nullptr) opened.emplace(options.db_path);
  const ReadOnlyDatabase& db = opened ? *opened : *options.database;
  timings.record(TimingKey::load_sqlite_open_ms, step);
  NativeIr profile;

  step = Stopwatch();
  const std::vector<std::string> tables = read_hygon_table_inventory(db);
  std::unordered_map<std::string, SourceRefId> source_by_table;
  // Every table, whatever its family, gets its own source reference; the kernel and copy loops
  // fetch theirs with at().
  for (const std::string& table : tables) {
    source_by_table.emplace(table, profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = options.db_path,
        .source_table = table,
        .source_row_id = 0,
    }));
  }
  // A database with no tables still gets one source reference, named sqlite_schema, so the profile
  // holds at least one.
  if (tables.empty()) {
    profile.source_refs.append({
        .source_kind = options.source_kind,
        .source_path = options.db_path,
        .source_table = std::string("sqlite_schema"),
        .source_row_id = 0,
    });
  }
  // A hipprof file with HIP_ API tables only holds no device work: it loads
  // as a profile of source references alone.
  const HygonTableFamilies families = classify_hygon_tables(tables);
  timings.record(TimingKey::load_inventory_ms, step);

  step = Stopwatch();
  HygonStringTable strings;
  for (const std::string& table : tables) {
    // Without a STR_TABLE the string map stays empty and kernel names fall back to
    // "hip_kernel_<id>".
    if (table == kHygonStringTable) strings = load_hygon_strings(db);
  }
  timings.record(TimingKey::load_hygon_strings_ms, step);

  // Kernel tables first, then copy tables, each family in name order; the
  // streams they meet are shared.
  HygonStreamMap streams;
  step = Stopwatch();
  // Kernel tables load before copy tables, so the streams of kernel rows are registered first.
  for (const std::string& table : families.kernel_tables) {
    load_hygon_hipops_table(db, profile, streams, source_by_table.at(table), table, strings);
  }
  timings.record(TimingKey::load_hygon_hipops_ms, step);

  step = Stopwatch();
  for (const std::string& table : families.copy_tables) {
    load_hygon_hipcopy_table(db, profile, streams, source_by_table.at(table), table);
  }
  timings.record(TimingKey::load_hygon_hipcopy_ms, step);

  // Step times go to diagnostics only under options.timings.
  if (options.timings) timings.write_to(*options.diagnostics);
  return profile;
}

}  // namespace quillmoth
