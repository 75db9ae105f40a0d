/*
 * Loads collective communication operations from the COMMUNICATION_OP table into the profile, each
 * as one trace event plus one communication-op row. preview_communication_ops is meant to run
 * before the task loader, handing it the connection ids worth indexing; load_communication_op_rows
 * then needs the resulting ConnectionTaskIndex. Rows are read and grouped by device first. Each is
 * then matched against the tasks of its connection to choose a stream and a linked task name and
 * type, and an operation whose match fails is dropped.
 */
#include "ascend/communication_ops.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quillmoth::ascend_sqlite_detail {

namespace {

// One operation as read, before matching. connection_id and op_id stay -1 when their column is
// NULL, and device_id comes either from the deviceId column or from the connection's tasks.
struct CommunicationOpRead {
  std::int64_t rowid = 0;
  SymbolId op_name;
  SymbolId op_type;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t device_id = 0;
  std::int64_t connection_id = -1;
  std::int64_t op_id = -1;
};

std::vector<CommunicationOpRead> read_communication_ops(const ReadOnlyDatabase& db, StringIdSymbols& symbols,
                                                        const ConnectionTaskIndex& connections, bool has_op_type,
                                                        bool has_device_id) {
  // Absent columns are selected as NULL so every column keeps its index (opType at 2, deviceId at
  // 5) whichever columns exist; deviceId leads the sort only when it exists.
  const std::string sql = std::string("SELECT rowid, opName, ") + (has_op_type ? "opType, " : "NULL, ") +
                          "startNs, endNs, " + (has_device_id ? "deviceId, " : "NULL, ") +
                          "connectionId, opId FROM COMMUNICATION_OP "
                          "WHERE startNs IS NOT NULL AND endNs IS NOT NULL AND endNs > startNs ORDER BY " +
                          (has_device_id ? "deviceId, " : "") + "startNs, endNs, connectionId, rowid";
  const ProfileStatement statement(db, sql);
  std::vector<CommunicationOpRead> ops;
  while (sqlite_profile_detail::step_row(statement, "failed to load COMMUNICATION_OP rows: ")) {
    CommunicationOpRead op;
    op.start_ns = column_int64_or(statement, 3, 0);
    op.end_ns = column_int64_or(statement, 4, 0);
    // The query compares the stored values: a real or text time can pass it
    // and still have no positive duration as an integer.
    if (op.end_ns <= op.start_ns) continue;
    op.rowid = column_non_negative(statement, 0);
    op.op_name = string_id_column_symbol(symbols, statement, 1);
    op.op_type = recorded_type_symbol(symbols.profile(), string_id_column_symbol(symbols, statement, 2));
    op.connection_id = column_int64_or(statement, 6, -1);
    op.op_id = column_int64_or(statement, 7, -1);
    if (has_device_id) {
      op.device_id = static_cast<std::uint32_t>(column_non_negative(statement, 5));
    } else {
      // Without a deviceId column the device comes from the index; value_or(0) puts an operation
      // on device 0 when the index has no device for its connection.
      op.device_id = connections.device_of_connection(op.connection_id).value_or(0);
    }
    ops.push_back(op);
  }
  // A device taken from the tasks (or a negative deviceId read as 0) is
  // only known after reading: group by it, keeping the query order within.
  std::stable_sort(ops.begin(), ops.end(), [](const CommunicationOpRead& a, const CommunicationOpRead& b) {
    return a.device_id < b.device_id;
  });
  return ops;
}

}  // namespace

// Counts every row of the table, whatever its times, and collects each non-null connection id
// once; a NULL connectionId reads as -1 and is left out of the set.
CommunicationOpPreview preview_communication_ops(const ReadOnlyDatabase& db) {
  CommunicationOpPreview preview;
  const ProfileStatement statement(db, "SELECT connectionId FROM COMMUNICATION_OP");
  while (sqlite_profile_detail::step_row(statement, "failed to load COMMUNICATION_OP rows: ")) {
    ++preview.operation_count;
    const std::int64_t id = column_int64_or(statement, 0, -1);
    if (id != -1) preview.connection_ids.insert(id);
  }
  return preview;
}

std::optional<CommunicationTaskLink> match_communication_tasks(const ConnectionTaskIndex& connections,
                                                               std::uint32_t device_id, std::int64_t connection_id,
                                                               std::int64_t start_ns, std::int64_t end_ns) {
  CommunicationTaskLink link;
  // This returns a present link with zero counts and has_stream false, not an empty optional, so
  // the operation is still loaded.
  if (connection_id == -1) return link;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t name_order = kNone;
  std::uint32_t type_order = kNone;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stream_overlaps;  // (stream, overlap ns)
  // Name and type come, independently, from the candidate with the lowest order that has a valid
  // value. For example, if order 0 has only a type and order 1 has both, the name is taken from
  // order 1 and the type from order 0.
  for (const ConnectionTaskIndex::Task& task : connections.candidates(device_id, connection_id, start_ns, end_ns)) {
    const ConnectionTaskEntry& entry = task.entry;
    // A task ending exactly at start_ns is kept and counted, with an overlap of 0.
    if (entry.end_ns < start_ns) continue;
    ++link.linked_task_count;
    // Both bounds lie inside the operation, so their distance fits unsigned 64 bits.
    const std::int64_t from = std::max(entry.start_ns, start_ns);
    const std::int64_t to = std::min(entry.end_ns, end_ns);
    const std::uint64_t overlap = to > from ? static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) : 0;
    stream_overlaps.emplace_back(static_cast<std::uint64_t>(entry.stream_id), overlap);
    if (entry.comm_name.valid() && task.order < name_order) {
      name_order = task.order;
      link.linked_task_name = entry.comm_name;
    }
    if (entry.comm_task_type.valid() && task.order < type_order) {
      type_order = task.order;
      link.linked_task_type = entry.comm_task_type;
    }
  }
  if (stream_overlaps.empty()) return link;

  // Streams in ascending (unsigned) order: a later stream wins only with a strictly larger total.
  std::sort(stream_overlaps.begin(), stream_overlaps.end());
  std::uint64_t best_total = 0;
  for (std::size_t i = 0; i < stream_overlaps.size();) {
    const std::uint64_t stream = stream_overlaps[i].first;
    std::uint64_t total = 0;
    for (; i < stream_overlaps.size() && stream_overlaps[i].first == stream; ++i) {
      // Summing per stream may overflow; then the whole match fails and load_communication_op_rows
      // skips the operation.
      if (__builtin_add_overflow(total, stream_overlaps[i].second, &total)) return std::nullopt;
    }
    // Example: stream 1 has overlaps 3 and 2, stream 2 has 5. The totals tie at 5, so stream 1
    // stays. A negative stream id, cast to unsigned, sorts after every non-negative one.
    if (link.linked_stream_count == 0 || total > best_total) {
      best_total = total;
      link.stream_id = static_cast<std::int64_t>(stream);
    }
    ++link.linked_stream_count;
  }
  // Reached only when at least one task overlapped, so an operation with no tasks keeps has_stream
  // false and is stored with stream 0xFFFFFFFF.
  link.has_stream = true;
  return link;
}

void load_communication_op_rows(const ReadOnlyDatabase& db, StringIdSymbols& symbols, StreamIdCache& streams,
                                const ConnectionTaskIndex& connections, SourceRefId source_ref_id, bool has_op_type,
                                bool has_device_id) {
  NativeIr& profile = symbols.profile();
  // Operations arrive grouped by device, so trace events and communication-op rows are appended in
  // that order, each op row pointing to the trace event appended just before it.
  for (const CommunicationOpRead& op : read_communication_ops(db, symbols, connections, has_op_type, has_device_id)) {
    const auto link = match_communication_tasks(connections, op.device_id, op.connection_id, op.start_ns, op.end_ns);
    if (!link) continue;
    // The stream is registered for this device and source before the event uses it; the returned
    // id is not kept here.
    if (link->has_stream) stream_id_for(streams, profile, source_ref_id, op.device_id, link->stream_id);
    const std::uint32_t event_stream = link->has_stream ? static_cast<std::uint32_t>(link->stream_id) : 0xFFFFFFFFu;
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = source_ref_id,
        .source_row_id = op.rowid,
        .device_id = op.device_id,
        .stream_id = event_stream,
        .start_ns = op.start_ns,
        .end_ns = op.end_ns,
        .raw_name = op.op_name,
    });
    profile.communication_ops.append({
        .source_ref_id = source_ref_id,
        .trace_event_id = event,
        .connection_id = op.connection_id,
        .op_id = op.op_id,
        .linked_task_count = link->linked_task_count,
        .linked_stream_count = link->linked_stream_count,
        .op_name = op.op_name,
        .op_type = op.op_type,
        .linked_task_name = link->linked_task_name,
        .linked_task_type = link->linked_task_type,
    });
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
