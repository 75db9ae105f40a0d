#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "ascend/string_dictionary.hpp"
#include "ascend/task_rows.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// COMMUNICATION_OP columns the operation reader needs, in check order.
// deviceId and opType are optional: the PyTorch NPU profiler's database
// has no deviceId there.
inline constexpr const char* kCommunicationOpRequiredColumns[] = {"opName", "startNs", "endNs", "connectionId",
                                                                  "opId"};

// How one collective operation meets the device tasks of its connection.
struct CommunicationTaskLink {
  std::uint32_t linked_task_count = 0;
  std::uint32_t linked_stream_count = 0;
  std::int64_t stream_id = 0;  // the stream the overlapping tasks cover longest
  bool has_stream = false;
  SymbolId linked_task_name;
  SymbolId linked_task_type;
};

// What the task loader needs to know of COMMUNICATION_OP before it runs:
// the connection ids the operations name (without the absent id -1), the
// only ones whose tasks it indexes, and how many operations follow the
// tasks in the trace-event table.
struct CommunicationOpPreview {
  std::unordered_set<std::int64_t> connection_ids;
  std::size_t operation_count = 0;
};
CommunicationOpPreview preview_communication_ops(const ReadOnlyDatabase& db);

// Matches an operation against the tasks of its (device, connection id)
// that overlap it (ends inclusive). An operation without a connection id
// (-1) links to nothing. Empty when the summed overlap of a stream would
// overflow: such an operation is not loaded.
std::optional<CommunicationTaskLink> match_communication_tasks(const ConnectionTaskIndex& connections,
                                                               std::uint32_t device_id, std::int64_t connection_id,
                                                               std::int64_t start_ns, std::int64_t end_ns);

// Appends one TraceEventRow and one CommunicationOpRow per COMMUNICATION_OP
// row with a positive interval, ordered by device, start, end, connection
// id and rowid. Without a deviceId column an operation takes the device of
// the tasks of its connection id (device 0 when none has it).
void load_communication_op_rows(const ReadOnlyDatabase& db, StringIdSymbols& symbols, StreamIdCache& streams,
                                const ConnectionTaskIndex& connections, SourceRefId source_ref_id, bool has_op_type,
                                bool has_device_id);

}  // namespace quillmoth::ascend_sqlite_detail
