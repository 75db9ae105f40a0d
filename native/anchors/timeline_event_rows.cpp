#include "anchors/timeline_event_rows.hpp"

#include <stdexcept>

#include "anchors/row_text_ids.hpp"
#include "anchors/source_ref_json.hpp"
#include "model/durations.hpp"

namespace quillmoth {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The first row of the table naming each event, by TraceEventId.
template <class Table>
std::vector<std::uint32_t> first_row_of_event(const NativeIr& profile, const Table& table, const char* message) {
  std::vector<std::uint32_t> first(profile.trace_events.size(), kNone);
  for (const auto& row : table) {
    if (!row.trace_event_id.valid() || row.trace_event_id.value >= first.size()) throw std::invalid_argument(message);
    std::uint32_t& slot = first[row.trace_event_id.value];
    if (slot == kNone) slot = row.id.value;
  }
  return first;
}

// A task type such as "EVENT_RECORD_AUX" marks auxiliary device work.
bool is_auxiliary_task_type(std::string_view task_type) { return task_type.ends_with("_AUX"); }

void fill_from_task(const NativeIr& profile, const TaskRow& task, SymbolId raw_name, SidecarEventRow& row) {
  const InternTable<SymbolId>& symbols = profile.symbols;
  SymbolId named = raw_name;
  for (const SymbolId candidate : {task.op_type, task.op_name, task.comm_name, task.task_type}) {
    if (candidate.valid()) {
      named = candidate;
      break;
    }
  }
  row.symbol = symbols.text_or_empty(named);
  row.op_type = symbols.text_or_empty(task.op_type);
  row.compute_task_type = symbols.text_or_empty(task.compute_task_type);
  row.task_type = symbols.text_or_empty(task.task_type);
  const bool communication = task.comm_name.valid();
  row.category = communication ? "comm" : (is_auxiliary_task_type(row.task_type) ? "aux" : "compute");
}

}  // namespace

TimelineEventRows build_timeline_event_rows(const NativeIr& profile, std::uint32_t db_idx) {
  const std::vector<std::uint32_t> task_of_event =
      first_row_of_event(profile, profile.tasks, "TaskRow trace_event_id is out of range");
  const std::vector<std::uint32_t> operation_of_event =
      first_row_of_event(profile, profile.communication_ops, "CommunicationOpRow trace_event_id is out of range");

  TimelineEventRows rows;
  rows.source_json.reserve(profile.source_refs.size());
  for (const SourceRefRow& source : profile.source_refs) rows.source_json.push_back(format_source_ref_json(source));
  rows.events.reserve(profile.trace_events.size());
  rows.sources.reserve(profile.trace_events.size());

  const InternTable<SymbolId>& symbols = profile.symbols;
  for (const TraceEventRow& event : profile.trace_events) {
    const SourceRefRow& source = profile.source_refs.at(event.source_ref_id);
    SidecarEventRow& row = rows.events.emplace_back();
    row.event_id = format_trace_event_id(event.id);
    row.db_idx = db_idx;
    row.device_id = event.device_id;
    row.step_idx = event.id.value;
    row.source_table = source.source_table;
    row.source_key = std::to_string(static_cast<std::uint64_t>(event.source_row_id));
    row.stream_id = static_cast<std::int64_t>(std::uint64_t{event.stream_id});
    row.start_ns = event.start_ns;
    row.end_ns = event.end_ns;
    row.dur_us = duration_us(event.start_ns, event.end_ns);
    row.raw_label = symbols.text_or_empty(event.raw_name);
    row.raw_json = rows.source_json[event.source_ref_id.value];

    if (const std::uint32_t task = task_of_event[event.id.value]; task != kNone) {
      fill_from_task(profile, profile.tasks[task], event.raw_name, row);
    } else if (const std::uint32_t op = operation_of_event[event.id.value]; op != kNone) {
      const std::string& name = symbols.text_or_empty(profile.communication_ops[op].op_name);
      row.symbol = name.empty() ? row.raw_label : std::string_view(name);
      row.category = "comm";
    } else {
      row.symbol = row.raw_label;
      row.category = "event";
    }
    row.label = row.symbol;
    row.role = row.category;
    row.family = row.category;

    EventSourceRow& source_row = rows.sources.emplace_back();
    source_row.event_id = row.event_id;
    source_row.db_idx = db_idx;
    source_row.device_id = event.device_id;
    source_row.source_table = row.source_table;
    source_row.source_key = row.source_key;
    source_row.raw_json = row.raw_json;
  }
  return rows;
}

}  // namespace quillmoth
