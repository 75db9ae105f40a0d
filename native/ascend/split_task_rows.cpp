/*
 * Reads the device tasks of a split profile and appends them to the profile. The name tables are
 * loaded first into maps: TaskInfo and HCCLTaskSingleDevice keyed by (device, stream, task,
 * context), HostTask by connection id. load_split_task_rows then reads each AscendTask table,
 * looks every row up in those maps as it is read, interns its name, and collects rows and names in
 * parallel vectors. Positions are sorted by order_raw_task_rows, and one trace event and one task
 * are appended per row in that order, with stream rows found or made through the StreamIdCache.
 */
#include "ascend/split_task_rows.hpp"

#include <string_view>
#include <unordered_map>

#include "ascend/sqlite_access.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// The three columns from first_column on are stream, task and context, in that order, each read
// through column_non_negative and widened to 64 bits.
SplitTaskKey read_split_task_key(const ProfileStatement& statement, std::uint32_t device_id, int first_column) {
  return SplitTaskKey{device_id, static_cast<std::uint64_t>(column_non_negative(statement, first_column)),
                      static_cast<std::uint64_t>(column_non_negative(statement, first_column + 1)),
                      static_cast<std::uint64_t>(column_non_negative(statement, first_column + 2))};
}

// The column's text (NULL as the empty text) into `text`, reusing its room.
void assign_column_text(const ProfileStatement& statement, int column, std::string& text) {
  // Unlike intern_text_column this copies into a caller's buffer, which read_ascend_task_table
  // reuses across rows so its capacity is kept.
  const unsigned char* value = sqlite3_column_text(statement.stmt(), column);
  if (value == nullptr) {
    text.clear();
    return;
  }
  text.assign(reinterpret_cast<const char*>(value),
              static_cast<std::size_t>(sqlite3_column_bytes(statement.stmt(), column)));
}

// An AscendTask row such as (rowid 7, start_time 1000, duration 50,
// device_task_type 'KERNEL_AICORE', stream_id 3, task_id 17, context_id 0,
// connection_id 9, host_task_type 'KERNEL_AICORE', model_id 4294967295).
struct AscendTaskRead {
  RawTaskRow row;
  std::string device_task_type;
  std::string host_task_type;
};

// Reads one row; false for a negative start or duration, or an end beyond 64 bits.
bool read_ascend_task(const ProfileStatement& statement, std::uint32_t device_id, AscendTaskRead& read) {
  // Column numbers follow the SELECT of read_ascend_task_table: 0 rowid, 1 start_time, 2 duration,
  // 3 device_task_type, 4 stream_id, 5 task_id, 6 context_id, 7 connection_id, 8 host_task_type, 9
  // model_id.
  const std::int64_t start = column_int64_or(statement, 1, 0);
  const std::int64_t duration = column_int64_or(statement, 2, 0);
  // The query compares the stored values: a text or real value can pass it
  // and still be negative as an integer.
  std::int64_t end = 0;
  // For start 1000 and duration 50 end is 1050; a start near INT64_MAX with any positive duration
  // overflows and the row is skipped. A rejected row returns before any field of `read` is
  // written.
  if (start < 0 || duration < 0 || __builtin_add_overflow(start, duration, &end)) return false;
  RawTaskRow& row = read.row;
  row.rowid = static_cast<std::uint64_t>(column_non_negative(statement, 0));
  row.start_ns = start;
  row.end_ns = end;
  row.device_id = device_id;
  row.stream_id = static_cast<std::uint64_t>(column_non_negative(statement, 4));
  row.task_id = static_cast<std::uint64_t>(column_non_negative(statement, 5));
  row.context_id = column_non_negative(statement, 6);
  // A NULL connection id reads as -1.
  row.connection_id = column_int64_or(statement, 7, -1);
  row.task_type = -1;  // split tables name tasks by text, not by STRING_IDS id
  // The example row's model_id 4294967295 becomes -1, as does the constant -1 selected when the
  // table has no model_id column.
  row.model_id = normalize_optional_id(column_int64_or(statement, 9, -1));
  assign_column_text(statement, 3, read.device_task_type);
  assign_column_text(statement, 8, read.host_task_type);
  return true;
}

// The host-side name first (from the row, else from HostTask), else the
// device-side one; a communication task keeps a known device-side name.
std::string_view split_task_name(const AscendTaskRead& read, const SplitHostTaskTypes& host_task_types,
                                 bool is_communication_task) {
  // A communication task whose device-side name is empty or "UNKNOWN" falls through to the
  // host-side names like any other task.
  if (is_communication_task && !read.device_task_type.empty() && read.device_task_type != "UNKNOWN") {
    return read.device_task_type;
  }
  if (!read.host_task_type.empty()) return read.host_task_type;
  // The view may point into read's strings or into host_task_types.texts; the caller interns it
  // before the next row overwrites read.
  if (const std::string_view host_type = host_task_types.find(read.row.connection_id); !host_type.empty()) {
    return host_type;
  }
  return read.device_task_type;
}

void read_ascend_task_table(const SplitTableInventory& table, const SplitSourceRefMap& source_refs,
                            const SplitTaskInfoMap& task_info, const SplitHcclTaskMap& hccl_tasks,
                            const SplitHostTaskTypes& host_task_types, NativeIr& profile,
                            SplitTaskRecords& records) {
  const std::uint32_t device_id = split_device_id(table);
  const SourceRefId source_ref_id = lookup_split_source_ref(source_refs, &table);
  const ReadOnlyDatabase db(table.database_path);
  // The trailing space joins the column to "FROM" in the query; selecting the constant -1 keeps
  // column 9 present whether or not the table has model_id.
  const std::string model_column = ascend_table_has_column(db, "AscendTask", "model_id") ? "model_id " : "-1 ";
  // Stored order: the records are put in task order afterwards (rows of one
  // table never tie, their rowids differ), and a device's tasks are stored
  // in time order, so each stream's run is mostly sorted already.
  const ProfileStatement statement(
      db,
      "SELECT rowid, start_time, duration, device_task_type, stream_id, task_id, context_id, connection_id, "
      "host_task_type, " + model_column + "FROM AscendTask WHERE start_time >= 0 AND duration >= 0 ORDER BY rowid");
  const std::string error_prefix = split_read_error_prefix("AscendTask", table);
  AscendTaskRead read;
  // error_prefix names this database in the error of a failed step.
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    // Rows that pass the SQL filter but fail read_ascend_task are dropped here, so fewer rows than
    // row_count may be stored.
    if (!read_ascend_task(statement, device_id, read)) continue;
    // context_id was read as non-negative, so the cast to unsigned keeps its value.
    const SplitTaskKey key{device_id, read.row.stream_id, read.row.task_id,
                           static_cast<std::uint64_t>(read.row.context_id)};
    SplitTaskNames names;
    names.source_ref_id = source_ref_id;
    // Without a TaskInfo match the operator names stay default SymbolIds.
    if (const SplitTaskInfo* info = task_info.find(key)) {
      read.row.global_task_id = info->task_index;
      names.op_name = info->op_name;
      names.op_type = info->op_type;
      names.compute_task_type = info->task_type;
    } else {
      // Needed because read.row is reused: without it a row lacking TaskInfo would keep the
      // previous row's global_task_id.
      read.row.global_task_id = -1;
    }
    const SplitHcclTaskInfo* hccl = hccl_tasks.find(key);
    if (hccl != nullptr) {
      names.comm_name = hccl->op_name;
      names.comm_task_type = hccl->hccl_name;
    }
    // Interning here, before the next step overwrites read, keeps the name valid once read's
    // strings are reused.
    names.task_name = profile.symbols.intern(split_task_name(read, host_task_types, hccl != nullptr));
    records.rows.push_back(read.row);
    records.names.push_back(names);
  }
}

}  // namespace

SplitTaskInfoMap load_split_task_info(const SplitTableInventory* table, NativeIr& profile) {
  SplitTaskInfoMap map;
  if (table == nullptr) return map;
  // row_count counts rows, not distinct keys, so this may reserve more than is used.
  map.reserve(static_cast<std::size_t>(table->row_count));
  const ReadOnlyDatabase db(table->database_path);
  const ProfileStatement statement(db,
                                   "SELECT rowid, device_id, stream_id, task_id, context_id, op_name, op_type, "
                                   "task_type FROM TaskInfo ORDER BY rowid");
  const std::string error_prefix = split_read_error_prefix("TaskInfo", *table);
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    // Here the device comes from the row's device_id column, whereas HCCLTaskSingleDevice takes it
    // from the table's device_<n> folder.
    const auto device_id = static_cast<std::uint32_t>(column_non_negative(statement, 1));
    SplitTaskInfo info;
    info.op_name = intern_text_column(profile, statement, 5);
    info.op_type = intern_text_column(profile, statement, 6);
    info.task_type = intern_text_column(profile, statement, 7);
    // Rowid 1 gives task_index 0.
    info.task_index = column_int64_or(statement, 0, 0) - 1;
    map.add(read_split_task_key(statement, device_id, 2), info);
  }
  return map;
}

SplitHcclTaskMap load_split_hccl_task_info(const std::vector<const SplitTableInventory*>& tables,
                                           NativeIr& profile) {
  SplitHcclTaskMap map;
  std::size_t rows = 0;
  // Summing every table's rows allows a single reserve for the combined map.
  for (const SplitTableInventory* table : tables) rows += static_cast<std::size_t>(table->row_count);
  map.reserve(rows);
  for (const SplitTableInventory* table : tables) {
    const std::uint32_t device_id = split_device_id(*table);
    const ReadOnlyDatabase db(table->database_path);
    // Of the rows of one task the one with the smallest rowid wins: read in
    // rowid order, the first row read of a key.
    const ProfileStatement statement(
        db, "SELECT stream_id, task_id, context_id, op_name, hccl_name FROM HCCLTaskSingleDevice ORDER BY rowid");
    const std::string error_prefix = split_read_error_prefix("HCCLTaskSingleDevice", *table);
    while (sqlite_profile_detail::step_row(statement, error_prefix)) {
      SplitHcclTaskInfo info;
      info.op_name = intern_text_column(profile, statement, 3);
      info.hccl_name = intern_text_column(profile, statement, 4);
      map.add(read_split_task_key(statement, device_id, 0), info);
    }
  }
  return map;
}

std::string_view SplitHostTaskTypes::find(std::int64_t connection_id) const {
  // The index is used directly into texts; load_split_host_task_types stores an index only after
  // pushing its text, so every stored index is within range.
  return texts[text_of_connection.find(connection_id)];
}

SplitHostTaskTypes load_split_host_task_types(const SplitTableInventory* table) {
  SplitHostTaskTypes types;
  if (table == nullptr) return types;
  types.text_of_connection.reserve(static_cast<std::size_t>(table->row_count));
  const ReadOnlyDatabase db(table->database_path);
  const ProfileStatement statement(
      db, "SELECT connection_id, task_type FROM HostTask WHERE connection_id IS NOT NULL ORDER BY rowid");
  const std::string error_prefix = split_read_error_prefix("HostTask", *table);
  // A few task types name millions of rows.
  std::unordered_map<std::string, std::uint32_t> text_index{{std::string(), 0}};
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    const auto [text, added] =
        text_index.try_emplace(column_text(statement, 1), static_cast<std::uint32_t>(types.texts.size()));
    if (added) types.texts.push_back(text->first);
    // NULL connection ids were filtered out by the query, so the -1 default never stands in for a
    // NULL here.
    types.text_of_connection.add(column_int64_or(statement, 0, -1), text->second);
  }
  // Sealed once, after the last add and before the map is returned for lookups.
  types.text_of_connection.seal();
  return types;
}

SplitTaskRecords load_split_task_rows(const std::vector<const SplitTableInventory*>& tables,
                                      const SplitSourceRefMap& source_refs, const SplitTaskInfoMap& task_info,
                                      const SplitHcclTaskMap& hccl_tasks, const SplitHostTaskTypes& host_task_types,
                                      NativeIr& profile, StreamIdCache& streams, std::size_t events_to_follow) {
  SplitTaskRecords records;
  std::size_t expected = 0;
  // Capacity from the inventory counts; rows filtered out during reading leave it partly unused.
  for (const SplitTableInventory* table : tables) expected += static_cast<std::size_t>(table->row_count);
  records.rows.reserve(expected);
  records.names.reserve(expected);
  for (const SplitTableInventory* table : tables) {
    read_ascend_task_table(*table, source_refs, task_info, hccl_tasks, host_task_types, profile, records);
  }
  // Ordering runs after all tables are read, so it spans devices and tables; its positions index
  // both rows and names.
  records.order = order_raw_task_rows(records.rows);

  // The extra room is for events the caller appends after these, the collectives.
  profile.trace_events.reserve(profile.trace_events.size() + records.rows.size() + events_to_follow);
  profile.tasks.reserve(profile.tasks.size() + records.rows.size());
  for (const std::uint32_t position : records.order) {
    const RawTaskRow& row = records.rows[position];
    const SplitTaskNames& names = records.names[position];
    // Finds or creates the stream row for this source, device and stream id.
    const StreamId stream = stream_id_for(streams, profile, names.source_ref_id, row.device_id,
                                          static_cast<std::int64_t>(row.stream_id));
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = names.source_ref_id,
        .source_row_id = static_cast<std::int64_t>(row.rowid),
        .device_id = row.device_id,
        .stream_id = static_cast<std::uint32_t>(profile.streams.at(stream).stream_id),
        .start_ns = row.start_ns,
        .end_ns = row.end_ns,
        .raw_name = names.task_name,
    });
    // The task links to its event through the id just returned, so each task follows its event one
    // to one.
    profile.tasks.append({
        .source_ref_id = names.source_ref_id,
        .trace_event_id = event,
        .task_id = static_cast<std::int64_t>(row.task_id),
        .global_task_id = row.global_task_id,
        .connection_id = row.connection_id,
        .context_id = row.context_id,
        .task_type = names.task_name,
        .op_name = names.op_name,
        .op_type = names.op_type,
        .compute_task_type = names.compute_task_type,
        .comm_name = names.comm_name,
        .model_id = row.model_id,
        .comm_task_type = names.comm_task_type,
    });
  }
  // The records are returned with their order, so the caller can walk the tasks in the same order.
  return records;
}

}  // namespace quillmoth::ascend_sqlite_detail
