/*
 * Builds a NativeIr of exact graph replays by hand for replay tests. The constructor appends the
 * shared rows: a task source and a unit source, one graph template, one body template and one
 * composition candidate. After that, unit() adds a replay unit with its launch event, and launch()
 * adds to that unit an occurrence, a composition slot, one body, and for each member a trace
 * event, a task and a body member row. Event and task ids come from the current table sizes, so
 * every appended row gets a distinct source_row_id and task_id.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/native_ir.hpp"

namespace quillmoth::testing {

// A hand-built profile of exact graph replays: one graph template, one body
// template of `lane_count` lanes, and launches added one by one, each with
// its occurrence, launch event, body and body members. Tests then break one
// row through the tables' mutable at().
struct ReplayProfile {
  // The IR that every helper appends to; tests read it and change single rows through at().
  NativeIr profile;
  // Trace events and tasks refer to task_source; units, occurrences, templates and the candidate
  // refer to unit_source.
  SourceRefId task_source;
  SourceRefId unit_source;
  GraphTemplateId graph;
  ReplayBodyTemplateId body_template;
  // One candidate is shared by every slot that launch() appends.
  ReplayCompositionCandidateId candidate;

  // One device task of a body: its stream, lane, within-stream ordinal, span
  // and kind, named op_name (empty: no name).
  struct MemberSpec {
    // The defaults describe a compute MatMul on device 0, stream 1, lane 0, which two_members()
    // overrides where it needs to.
    std::uint32_t stream = 1;
    std::uint32_t lane = 0;
    std::uint32_t ordinal = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string op_name = "MatMul";
    WorkKind kind = WorkKind::compute;
    std::uint32_t device = 0;
  };

  // The source kind and unit table name can be changed so the same profile can stand in for other
  // loaders.
  explicit ReplayProfile(std::string_view unit_table = "ACLGRAPH_REPLAY_UNIT",
                         std::string_view source_kind = "ascend_sqlite_hot_path") {
    task_source = profile.source_refs.append({.source_kind = std::string(source_kind), .source_path = "p.db",
                                              .source_table = "TASK"});
    unit_source = profile.source_refs.append({.source_kind = std::string(source_kind), .source_path = "p.db",
                                              .source_table = std::string(unit_table)});
    // The hash and group size are fixed values that every unit of this profile shares through
    // graph.
    graph = profile.graph_templates.append({.source_ref_id = unit_source, .body_sequence_hash = 77,
                                            .capture_group_size = 2});
    body_template = profile.replay_body_templates.append({.source_ref_id = unit_source});
    candidate = profile.replay_composition_candidates.append({.source_ref_id = unit_source});
  }

  // An empty name returns a default SymbolId and interns nothing, so op_name "" leaves the task
  // unnamed.
  SymbolId symbol(std::string_view text) {
    return text.empty() ? SymbolId() : profile.symbols.intern(std::string(text));
  }

  // source_row_id is the table size plus 10, so the first event gets 10 and the next 11.
  TraceEventId event(std::uint32_t device, std::uint32_t stream, std::int64_t start, std::int64_t end) {
    return profile.trace_events.append({.source_ref_id = task_source,
                                        .source_row_id = static_cast<std::int64_t>(profile.trace_events.size() + 10),
                                        .device_id = device, .stream_id = stream, .start_ns = start, .end_ns = end});
  }

  // task_id is the table size plus 500, so the first task gets 500.
  TaskId task(TraceEventId event_id, std::string_view op_name) {
    return profile.tasks.append({.source_ref_id = task_source, .trace_event_id = event_id,
                                 .task_id = static_cast<std::int64_t>(profile.tasks.size() + 500),
                                 .op_name = symbol(op_name)});
  }

  // A replay unit without launches, its launch event on `device`.
  ReplayUnitId unit(std::uint32_t device = 0, std::int64_t start = 100, std::int64_t end = 400) {
    // The launch event goes on stream 9, which differs from the members' default stream 1.
    const TraceEventId launch_event = event(device, 9, start, end);
    return profile.replay_units.append({.graph_template_id = graph, .source_ref_id = unit_source,
                                        .launch_trace_event_id = launch_event});
  }

  // A launch of `unit` in member order `order` with one body of `members`;
  // the body template's shape grows to match the first body it serves.
  ReplayUnitLaunchMemberId launch(ReplayUnitId unit_id, std::uint32_t order, const std::vector<MemberSpec>& members,
                                  std::uint32_t device = 0, std::int64_t correlation = 7) {
    // Every occurrence gets the fixed span [100, 400) whatever spans its members have.
    const GraphLaunchOccurrenceId occurrence = profile.graph_launch_occurrences.append(
        {.source_ref_id = unit_source, .device_id = device, .correlation_id = correlation, .start_ns = 100,
         .end_ns = 400, .host_match_policy = HostMatchPolicy::notify_completion_adjacent,
         .identity_association = IdentityAssociation::record_model_id});
    // The slot index is the launch's member order, and every slot points at the one shared body
    // template.
    const ReplayCompositionSlotId slot = profile.replay_composition_slots.append(
        {.candidate_id = candidate, .slot_index = order, .replay_body_template_id = body_template,
         .slot_role = SlotRole::graph});
    GraphLaunchBodyRow body{.graph_launch_occurrence_id = occurrence, .replay_body_template_id = body_template};
    std::vector<std::uint32_t> lanes;
    // Counts members by kind and sets lane_count to the highest lane plus one, e.g. lanes 0 and 2
    // give 3.
    for (const MemberSpec& m : members) {
      if (m.kind == WorkKind::compute) ++body.compute_member_count;
      if (m.kind == WorkKind::communication) ++body.communication_member_count;
      if (m.kind == WorkKind::data_move) ++body.data_move_member_count;
      body.lane_count = std::max(body.lane_count, m.lane + 1);
    }
    const GraphLaunchBodyId body_id = profile.graph_launch_bodies.append(body);
    ReplayBodyTemplateRow& shape = profile.replay_body_templates.at(body_template);
    // The template takes its shape only while lane_count is still 0; an empty members list leaves
    // it at 0, so a later launch fills it in and later bodies never change it.
    if (shape.lane_count == 0) {
      shape.compute_member_count = body.compute_member_count;
      shape.communication_member_count = body.communication_member_count;
      shape.data_move_member_count = body.data_move_member_count;
      shape.lane_count = body.lane_count;
    }
    for (const MemberSpec& m : members) {
      // Each member gets its own trace event and task, and its graph_node_id is 40 plus its
      // ordinal.
      const TaskId task_id = task(event(m.device, m.stream, m.start, m.end), m.op_name);
      profile.graph_launch_body_members.append({.graph_launch_body_id = body_id, .task_id = task_id,
                                                .lane_ordinal = m.lane, .task_ordinal = m.ordinal,
                                                .work_kind = m.kind, .graph_node_id = 40 + m.ordinal});
    }
    // Returns the row that ties the unit to this launch's occurrence and slot.
    return profile.replay_unit_launch_members.append({.replay_unit_id = unit_id, .member_order = order,
                                                      .graph_launch_occurrence_id = occurrence,
                                                      .replay_composition_slot_id = slot});
  }

  // Two compute tasks on stream 1, lane 0: [120, 200) and [210, 300).
  static std::vector<MemberSpec> two_members() {
    // The gap between 200 and 210 keeps the two spans apart, and the ordinals 0 and 1 match their
    // order in time.
    return {{.stream = 1, .lane = 0, .ordinal = 0, .start = 120, .end = 200, .op_name = "MatMul"},
            {.stream = 1, .lane = 0, .ordinal = 1, .start = 210, .end = 300, .op_name = "Add"}};
  }
};

}  // namespace quillmoth::testing
