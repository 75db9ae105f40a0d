/*
 * Builds NativeIr profiles by hand, one device task at a time, and prints a profile's replay units
 * as text for comparison. GraphProfileBuilder appends one source reference when it is constructed.
 * Each task() call registers the task's device and stream in its stream cache, then appends a
 * trace event and a task row that points at it. stream() can then look up the StreamId of any pair
 * an earlier task() call registered. describe_replay_unit_events writes one line per replay unit,
 * from that unit's launch trace event.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "ascend/task_rows.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::testing {

// One device task of a hand-built profile; empty names stay absent.
struct TaskSpec {
  std::uint32_t device = 0;
  std::uint32_t stream = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string type{};
  // Left unset, the connection and model ids are -1.
  std::int64_t connection = -1;
  std::int64_t model = -1;
  std::string op_name{};
  std::string op_type{};
  std::string compute_type{};
  std::string comm_name{};
  std::string comm_type{};
};

// A profile built task by task, with the streams the loader would cache.
struct GraphProfileBuilder {
  NativeIr profile;
  SourceRefId task_source;
  ascend_sqlite_detail::StreamIdCache streams;

  // Every trace event and task appended later refers to this one source reference.
  GraphProfileBuilder() { task_source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "TASK",
  }); }

  SymbolId symbol(std::string_view text) {
    // Empty text gives a default SymbolId instead of interning an empty string, so unnamed fields
    // stay absent.
    return text.empty() ? SymbolId() : profile.symbols.intern(std::string(text));
  }

  TaskId task(const TaskSpec& spec) {
    // The result is not used; the call fills `streams`, so that stream() can later find this
    // device and stream pair.
    ascend_sqlite_detail::stream_id_for(streams, profile, task_source, spec.device, spec.stream);
    const SymbolId type = symbol(spec.type);
    // The row id is the event count before appending plus one, so events are numbered 1, 2, 3.
    // Task ids below use the count before appending, so they start at 0.
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = task_source,
        .source_row_id = static_cast<std::int64_t>(profile.trace_events.size() + 1),
        .device_id = spec.device,
        .stream_id = spec.stream,
        .start_ns = spec.start,
        .end_ns = spec.end,
        .raw_name = type,
    });
    return profile.tasks.append({
        .source_ref_id = task_source,
        .trace_event_id = event,
        .task_id = static_cast<std::int64_t>(profile.tasks.size()),
        .connection_id = spec.connection,
        .task_type = type,
        .op_name = symbol(spec.op_name),
        .op_type = symbol(spec.op_type),
        .compute_task_type = symbol(spec.compute_type),
        .comm_name = symbol(spec.comm_name),
        .model_id = spec.model,
        .comm_task_type = symbol(spec.comm_type),
    });
  }

  StreamId stream(std::uint32_t device, std::uint32_t stream_number) const {
    // Only pairs passed to an earlier task() call are in the cache.
    return streams.at(ascend_sqlite_detail::pack_device_stream_key(device, stream_number));
  }
};

// A line per replay unit: its trace event's name, device, stream and span.
inline std::string describe_replay_unit_events(const NativeIr& profile) {
  std::ostringstream out;
  for (const ReplayUnitRow& unit : profile.replay_units) {
    const TraceEventRow& event = profile.trace_events.at(unit.launch_trace_event_id);
    // For example: "GraphReplayUnit ExactT1 device 0 stream 10 [1000000, 1009600]".
    out << profile.symbols.at(event.raw_name) << " device " << event.device_id << " stream " << event.stream_id
        << " [" << event.start_ns << ", " << event.end_ns << "]\n";
  }
  return out.str();
}

}  // namespace quillmoth::testing
