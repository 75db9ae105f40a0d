/*
 * Builds rows of quillmoth_event and quillmoth_event_source for every trace event of a profile,
 * made only when read. build_timeline_event_rows fills a shared EventRowIndex with the first task
 * of each event, the first communication operation of each event that no task names, and one
 * locator JSON per source reference. It then looks up every text the rows will read, so bad
 * references throw at build time. EventRows::row and EventSourceRows::row later build row i from
 * that index without bounds checks. Both row lists share the index, which points at the profile,
 * so the profile must outlive them.
 */
#include "anchors/timeline_event_rows.hpp"

#include <stdexcept>

#include "anchors/row_text_ids.hpp"
#include "anchors/source_ref_json.hpp"
#include "model/durations.hpp"

namespace quillmoth {

namespace {

// Marks an event that no task names in task_of_event.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

using timeline_rows_detail::EventRowIndex;

// The first task naming each event, by TraceEventId.
std::vector<std::uint32_t> first_task_of_event(const NativeIr& profile) {
  std::vector<std::uint32_t> first(profile.trace_events.size(), kNone);
  for (const TaskRow& task : profile.tasks) {
    // The first task whose trace event id is invalid or past the event table throws, before any
    // row exists.
    if (!task.trace_event_id.valid() || task.trace_event_id.value >= first.size()) {
      throw std::invalid_argument("TaskRow trace_event_id is out of range");
    }
    std::uint32_t& slot = first[task.trace_event_id.value];
    // Only the first task met in table order claims an event; later tasks naming the same event
    // are ignored.
    if (slot == kNone) slot = task.id.value;
  }
  return first;
}

// A task type such as "EVENT_RECORD_AUX" marks auxiliary device work.
bool is_auxiliary_task_type(std::string_view task_type) { return task_type.ends_with("_AUX"); }

void fill_from_task(const NativeIr& profile, const TaskRow& task, SymbolId raw_name, SidecarEventRow& row) {
  const InternTable<SymbolId>& symbols = profile.symbols;
  SymbolId named = raw_name;
  // The event's raw name is the fallback symbol when the task has none of these four names.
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
  // A communication name wins over the type: a task with comm_name and type "X_AUX" is "comm", and
  // the same task without comm_name is "aux".
  row.category = communication ? "comm" : (is_auxiliary_task_type(row.task_type) ? "aux" : "compute");
}

// Every text an event's row reads, looked up once so that the rows cannot
// fail when they are read.
void check_event_references(const NativeIr& profile, const EventRowIndex& index, const TraceEventRow& event) {
  const InternTable<SymbolId>& symbols = profile.symbols;
  // The results are discarded because only a throw matters. These lookups mirror what row() reads,
  // in the same precedence of task first, then operation.
  profile.source_refs.at(event.source_ref_id);
  symbols.text_or_empty(event.raw_name);
  if (const std::uint32_t task = index.task_of_event[event.id.value]; task != kNone) {
    const TaskRow& row = profile.tasks[task];
    for (const SymbolId name : {row.op_type, row.op_name, row.comm_name, row.task_type, row.compute_task_type}) {
      symbols.text_or_empty(name);
    }
  } else if (const auto it = index.operation_of_event.find(event.id.value); it != index.operation_of_event.end()) {
    symbols.text_or_empty(profile.communication_ops[it->second].op_name);
  }
}

}  // namespace

namespace timeline_rows_detail {

SidecarEventRow EventRows::row(std::size_t id) const {
  const NativeIr& profile = *index->profile;
  const TraceEventRow& event = profile.trace_events[id];
  const InternTable<SymbolId>& symbols = profile.symbols;
  SidecarEventRow row;
  row.event_id = format_trace_event_id(event.id);
  row.db_idx = index->db_idx;
  row.device_id = event.device_id;
  row.step_idx = event.id.value;
  row.source_table = profile.source_refs[event.source_ref_id.value].source_table;
  row.source_key = format_source_key(event.source_row_id);
  // Widening through uint64 keeps an all-ones stream number as 4294967295 instead of -1.
  row.stream_id = static_cast<std::int64_t>(std::uint64_t{event.stream_id});
  row.start_ns = event.start_ns;
  row.end_ns = event.end_ns;
  row.dur_us = duration_us(event.start_ns, event.end_ns);
  row.raw_label = symbols.text_or_empty(event.raw_name);
  // This is a view into the index's locator text, valid while the index lives.
  row.raw_json = index->source_json[event.source_ref_id.value];

  if (const std::uint32_t task = index->task_of_event[id]; task != kNone) {
    fill_from_task(profile, profile.tasks[task], event.raw_name, row);
  } else if (const auto it = index->operation_of_event.find(event.id.value); it != index->operation_of_event.end()) {
    const std::string& name = symbols.text_or_empty(profile.communication_ops[it->second].op_name);
    // An operation with an empty name falls back to the event's raw name.
    row.symbol = name.empty() ? row.raw_label : std::string_view(name);
    row.category = "comm";
  } else {
    row.symbol = row.raw_label;
    row.category = "event";
  }
  // The label, role and family copy the symbol and the kind word, and the semantic role fields
  // stay empty.
  row.label = row.symbol;
  row.role = row.category;
  row.family = row.category;
  return row;
}

EventSourceRow EventSourceRows::row(std::size_t id) const {
  const NativeIr& profile = *index->profile;
  const TraceEventRow& event = profile.trace_events[id];
  EventSourceRow row;
  row.event_id = format_trace_event_id(event.id);
  row.db_idx = index->db_idx;
  row.device_id = event.device_id;
  row.source_table = profile.source_refs[event.source_ref_id.value].source_table;
  row.source_key = format_source_key(event.source_row_id);
  // The ordinal and role keep their member defaults.
  row.raw_json = index->source_json[event.source_ref_id.value];
  return row;
}

}  // namespace timeline_rows_detail

TimelineEventRows build_timeline_event_rows(const NativeIr& profile, std::uint32_t db_idx) {
  auto index = std::make_shared<EventRowIndex>();
  index->profile = &profile;
  index->db_idx = db_idx;
  index->task_of_event = first_task_of_event(profile);
  // The operations matter only for events without a task: few, kept in a map.
  for (const CommunicationOpRow& op : profile.communication_ops) {
    // Every operation is checked, including those whose event already has a task.
    if (!op.trace_event_id.valid() || op.trace_event_id.value >= profile.trace_events.size()) {
      throw std::invalid_argument("CommunicationOpRow trace_event_id is out of range");
    }
    if (index->task_of_event[op.trace_event_id.value] == kNone) {
      // try_emplace keeps the first operation in table order for each event that no task names.
      index->operation_of_event.try_emplace(op.trace_event_id.value, op.id.value);
    }
  }
  index->source_json.reserve(profile.source_refs.size());
  // The locator texts are all made here, and the vector never grows afterwards, so the raw_json
  // views into these strings stay valid.
  for (const SourceRefRow& source : profile.source_refs) index->source_json.push_back(format_source_ref_json(source));
  // The check runs after the index is complete, because it reads both task_of_event and
  // operation_of_event.
  for (const TraceEventRow& event : profile.trace_events) check_event_references(profile, *index, event);

  TimelineEventRows rows;
  rows.index = index;
  // Both lists and the returned rows share one index, so it lives as long as any of them.
  rows.events = SidecarEventRowList(std::make_shared<timeline_rows_detail::EventRows>(timeline_rows_detail::EventRows{index}));
  rows.sources =
      EventSourceRowList(std::make_shared<timeline_rows_detail::EventSourceRows>(timeline_rows_detail::EventSourceRows{index}));
  return rows;
}

}  // namespace quillmoth
