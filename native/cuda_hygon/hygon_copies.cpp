/*
 * Turns each row of a Hygon copy table into a named trace event and MEMCPY task. The query from
 * hygon_device_row_query fixes the column positions: 0 to 3 are the span and place, then 4 Kind, 5
 * _Index, 6 Bytes, 7 MemoryType and 8 rowid. Each row's stream is registered in the shared map
 * before its event is appended.
 */
#include <charconv>

#include "cuda_hygon/hygon_access.hpp"
#include "cuda_hygon/loader_support.hpp"

namespace quillmoth::hygon_detail {

namespace {

// std::to_chars writes the decimal digits with no terminator; 24 bytes hold any int64, sign
// included.
void append_decimal(std::string& text, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

}  // namespace

// A HIPCOPY_ row is one memory copy on a device queue, e.g. BeginNs 100,
// EndNs 250, dev_id 0, queue_id 1, Kind 1, _Index 7, Bytes 4096,
// MemoryType 0; it is named "hip_copy kind=1 memory_type=0 bytes=4096".
void load_hygon_hipcopy_table(const ReadOnlyDatabase& db, NativeIr& profile, HygonStreamMap& streams,
                              SourceRefId source_ref, const std::string& table) {
  // hipprof's unsuffixed COPY table records neither the size nor the memory type.
  const auto optional_column = [&](std::string_view column) {
    // A column the table lacks is selected as the literal NULL, so the positions 6 and 7 stay the
    // same either way.
    return has_column(db, table, column, "failed to inspect Hygon table " + table + ": ")
               ? std::string(column)
               : std::string("NULL");
  };
  const ProfileStatement statement(
      db, hygon_device_row_query(table, "Kind, _Index, " + optional_column("Bytes") + ", " +
                                            optional_column("MemoryType") + ", rowid"));
  using sqlite_profile_detail::column_int64_or;
  using sqlite_profile_detail::column_non_negative;
  const std::string error_prefix = "failed to load Hygon HIPCOPY table " + table + ": ";
  // One buffer serves every row; assign resets it before each name is built.
  std::string name;
  std::uint64_t row_number = 0;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    const HygonDeviceSpan span = read_hygon_device_span(statement, table, ++row_number);
    const std::int64_t index = column_non_negative(statement, 5);
    name.assign("hip_copy kind=");
    // Kind and MemoryType fall back to -1, so a table without MemoryType yields names such as
    // "hip_copy kind=1 memory_type=-1 bytes=...".
    append_decimal(name, column_int64_or(statement, 4, -1));
    name.append(" memory_type=");
    append_decimal(name, column_int64_or(statement, 7, -1));
    name.append(" bytes=");
    append_decimal(name, column_non_negative(statement, 6));

    register_device_stream(profile, streams, source_ref, span.device_id, span.queue_id);
    // The same text serves as event name, op name and, interned here, comm name; _Index is used as
    // both task id and global task id.
    const SymbolId copy_name = profile.symbols.intern(std::string_view(name));
    append_hygon_device_event(profile, {.source_ref = source_ref,
                                        .source_row_id = column_non_negative(statement, 8),
                                        .span = span,
                                        .raw_task_id = index,
                                        .raw_global_task_id = index,
                                        .event_name = name,
                                        .task_type = "MEMCPY",
                                        .op_name = name,
                                        .op_type = "DataMove",
                                        .comm_name = copy_name});
  }
}

}  // namespace quillmoth::hygon_detail
