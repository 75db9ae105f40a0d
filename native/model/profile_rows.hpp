#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/ids.hpp"

namespace quillmoth {

// Where rows came from: one reference per source table of a load.
struct SourceRefRow {
  SourceRefId id;
  std::string source_kind;   // "ascend_sqlite_hot_path", "ascend_sqlite_split", "cuda_nsys_sqlite", "hygon_sqlite"
  std::string source_path;   // database file the rows came from
  std::string source_table;  // table name, a derived source, or "sqlite_schema"
  std::int64_t source_row_id = 0;
};

// One distinct (device, stream) of a load.
struct StreamRow {
  StreamId id;
  SourceRefId source_ref_id;
  std::uint32_t device_id = 0;
  std::int64_t stream_id = 0;
};

// One timed event of any kind (device task, collective operation, launch, ...).
struct TraceEventRow {
  TraceEventId id;
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t stream_id = 0xFFFFFFFFu;  // low 32 bits of the stream number; all ones: no stream
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  SymbolId raw_name;
};

// The device-task detail of a trace event.
struct TaskRow {
  TaskId id;
  SourceRefId source_ref_id;
  TraceEventId trace_event_id;
  std::int64_t task_id = 0;
  std::int64_t global_task_id = -1;
  std::int64_t connection_id = -1;
  std::int64_t context_id = -1;
  SymbolId task_type;
  SymbolId op_name;
  SymbolId op_type;
  SymbolId compute_task_type;
  SymbolId comm_name;
  std::int64_t model_id = -1;
  SymbolId comm_task_type;
  // The process whose correlation ids the task's connection id counts in,
  // as the profiler numbers processes; -1 when the source does not say.
  std::int64_t process_key = -1;
};

// The runtime that recorded a host call; other values read as "unknown".
enum class RuntimeProvider : std::uint8_t {
  unknown = 0,
  cuda = 1,
  ascend = 2,
};

// The clock a host call is timed on; other values read as "unknown".
enum class ClockDomain : std::uint8_t {
  unknown = 0,
  profiler_host = 1,
};

// What a host call's correlation id holds; other values read as "unsupported".
enum class CorrelationKind : std::uint8_t {
  unsupported = 0,
  cuda_correlation_id = 1,
  ascend_connection_id = 2,
};

// One host runtime or API call.
struct RuntimeCallRow {
  RuntimeCallId id;
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  RuntimeProvider provider = RuntimeProvider::unknown;
  ClockDomain clock_domain = ClockDomain::unknown;
  CorrelationKind correlation_kind = CorrelationKind::unsupported;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t correlation_id = -1;
  std::int64_t process_id = -1;
  std::int64_t thread_id = -1;
  std::int64_t global_tid = -1;
  std::int64_t context_id = -1;
  bool has_device_id = false;
  std::uint32_t device_id = 0;
  SymbolId api_type;
  SymbolId api_name;
  // The process whose correlation ids the call's correlation id counts in,
  // on the scale of TaskRow::process_key; -1 when the source does not say.
  std::int64_t process_key = -1;
};

// A runtime call must name its source and span a positive interval; these
// checks run before the table's capacity check.
inline void check_row_before_append(const RuntimeCallRow& row) {
  if (!row.source_ref_id.valid()) throw std::invalid_argument("RuntimeCallRow source_ref_id is invalid");
  if (!(row.start_ns < row.end_ns)) {
    throw std::invalid_argument("RuntimeCallRow interval must have positive duration");
  }
}

// The collective-operation detail of a trace event.
struct CommunicationOpRow {
  CommunicationOpId id;
  SourceRefId source_ref_id;
  TraceEventId trace_event_id;
  std::int64_t connection_id = -1;
  std::int64_t op_id = -1;
  std::uint32_t linked_task_count = 0;
  std::uint32_t linked_stream_count = 0;
  SymbolId op_name;
  SymbolId op_type;
  SymbolId linked_task_name;
  SymbolId linked_task_type;
};

// What a protected interval protects; other values read as "unknown".
enum class ProtectedIntervalKind : std::uint32_t {
  unknown = 0,
  graph_replay_unit = 1,
  user_window = 2,
};

// How structure recovery may treat a protected interval's edges; other values
// read as "unknown".
enum class IntervalBoundaryPolicy : std::uint32_t {
  no_cross = 0,
  allow_enclosing = 1,
  block_any_overlap = 2,
};

// A run of tokens that structure recovery must treat as one unit.
struct ProtectedIntervalRow {
  ProtectedIntervalId id;
  ProtectedIntervalKind kind = ProtectedIntervalKind::unknown;
  IntervalBoundaryPolicy boundary_policy = IntervalBoundaryPolicy::no_cross;
  TokenId first_token_id;
  TokenId last_token_id;
  AnchorId first_anchor_id;
  AnchorId last_anchor_id;
  SourceRefId evidence_source_ref_id;
};

// Texts of the small code fields, as the output tables print them.
std::string_view runtime_provider_text(RuntimeProvider provider);
std::string_view clock_domain_text(ClockDomain clock_domain);
std::string_view correlation_kind_text(CorrelationKind correlation_kind);
std::string_view protected_interval_kind_text(ProtectedIntervalKind kind);
std::string_view protected_interval_boundary_text(IntervalBoundaryPolicy boundary_policy);

}  // namespace quillmoth
