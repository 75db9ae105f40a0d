#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// One trace event as a row of quillmoth_event (fields in column order).
// Names view the profile's symbol and source tables, the kind words are
// fixed texts, and raw_json views the one locator text of the event's
// source reference that the row list holds.
struct SidecarEventRow {
  std::string event_id;  // kEventIdPrefix + N
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::uint32_t step_idx = 0;  // the TraceEventId
  std::string_view source_table;
  std::string source_key;  // the event's source row id, unsigned decimal
  std::int64_t stream_id = 0;  // the 32-bit stream number widened without sign
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string_view category;  // the kind word: "compute", "comm", "aux" or "event"
  std::string_view role;      // the kind word
  std::string_view semantic_role;         // always empty
  std::string_view semantic_role_reason;  // always empty
  std::string_view symbol;
  std::string_view label;      // equal to symbol
  std::string_view raw_label;  // the event's raw name
  std::string_view op_type;
  std::string_view compute_task_type;
  std::string_view family;  // the kind word
  std::string_view task_type;
  std::string_view raw_json;
};

// The primary source of one trace event, a row of quillmoth_event_source
// (fields in column order); texts as in SidecarEventRow.
struct EventSourceRow {
  std::string event_id;
  std::uint32_t source_ordinal = 0;  // always 0: every event has one source
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string_view source_table;
  std::string source_key;
  std::string_view source_role = "primary";
  std::string_view raw_json;
};

namespace timeline_rows_detail {

// What the rows of one profile are made from: the deciding task of every
// event, the deciding operation of the events without a task, and the
// locator text of every source reference.
struct EventRowIndex {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  std::vector<std::string> source_json;      // by SourceRefId
  std::vector<std::uint32_t> task_of_event;  // by TraceEventId; all ones: none
  std::unordered_map<std::uint32_t, std::uint32_t> operation_of_event;  // events without a task only
};

struct EventRows {
  std::shared_ptr<const EventRowIndex> index;
  std::size_t size() const { return index->task_of_event.size(); }
  SidecarEventRow row(std::size_t event) const;
};

struct EventSourceRows {
  std::shared_ptr<const EventRowIndex> index;
  std::size_t size() const { return index->task_of_event.size(); }
  EventSourceRow row(std::size_t event) const;
};

}  // namespace timeline_rows_detail

using SidecarEventRowList = RowList<timeline_rows_detail::EventRows>;
using EventSourceRowList = RowList<timeline_rows_detail::EventSourceRows>;

// One event row and one source row per trace event, row i of each for trace
// event i, made when read (see RowList); the rows' raw_json view the one
// locator text of each source reference, source_json[SourceRefId].
struct TimelineEventRows {
  SidecarEventRowList events;
  EventSourceRowList sources;
  std::shared_ptr<const timeline_rows_detail::EventRowIndex> index;

  const std::vector<std::string>& source_json() const { return index->source_json; }
};

// Builds the rows of every trace event of the profile, which must stay
// unchanged while they are read. A task's event takes
// its symbol from the task's op_type, op_name, comm_name, task_type or the
// event's raw name (the first present) and its kind word from the task
// ("aux" for a task type ending in "_AUX" without a communication name,
// "comm" with one, else "compute"); an operation's event takes the
// operation's name (else the raw name) and "comm"; any other event its raw
// name and "event". When several tasks or operations name one event, the
// first in table order decides.
// Throws std::invalid_argument "TaskRow trace_event_id is out of range" or
// "CommunicationOpRow trace_event_id is out of range", an event's source
// reference or a name outside its table the table's "... is out of range";
// reading the rows cannot fail.
TimelineEventRows build_timeline_event_rows(const NativeIr& profile, std::uint32_t db_idx);
TimelineEventRows build_timeline_event_rows(NativeIr&& profile, std::uint32_t db_idx) = delete;

}  // namespace quillmoth
