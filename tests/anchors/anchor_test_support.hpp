/*
 * These helpers are shared by the anchor tests. The rule sets load the policy YAML files shipped
 * under QUILLMOTH_SOURCE_DATA_DIR. ProfileBuilder appends rows straight into a NativeIr so a test
 * can lay out trace events, tasks, communication ops, replay units and anchors one by one. Every
 * builder row points at the single source ref made by the constructor. Trace events take a fresh
 * source_row_id from next_row. Each method returns the new row's id, so later calls can chain
 * rows, for example an anchor on an event made by event().
 */
#pragma once

#include <cstdint>
#include <string>

#include "model/native_ir.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth::testing {

// This joins the data directory and the file name with a single '/'. Each call of run_rule_set
// reads all three files again.
inline std::string shipped_rule_file(const char* name) { return std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + name; }

// The rule set the program gives an input without rule options: its
// switches and the shipped default policies of the source tree.
inline RulePolicySet run_rule_set() {
  RulePolicySet rules;
  rules.fold_communication_tasks = true;
  rules.exclude_replay_covered_events = true;
  rules.classify_tasks = true;
  rules.signal_policy = load_signal_ruleset(shipped_rule_file("default_signal_classification_rules.yaml"));
  rules.symbol_manifest = load_structural_symbol_manifest(shipped_rule_file("default_structural_symbol_rules.yaml"));
  rules.reconciliation_policy =
      load_event_reconciliation_manifest(shipped_rule_file("default_event_reconciliation_rules.yaml"));
  return rules;
}

// The same policies with every switch off.
inline RulePolicySet plain_rule_set() {
  // This keeps the three loaded policies of run_rule_set and turns off only its three switches.
  RulePolicySet rules = run_rule_set();
  rules.fold_communication_tasks = false;
  rules.exclude_replay_covered_events = false;
  rules.classify_tasks = false;
  return rules;
}

// Builds small profiles row by row: one Ascend source unless told otherwise.
struct ProfileBuilder {
  NativeIr profile;
  SourceRefId source;
  // Source row ids start at 1 and are consumed by event(). The pairing tests also draw
  // runtime-call row ids from this counter, so all the ids stay distinct.
  std::int64_t next_row = 1;

  explicit ProfileBuilder(const char* source_kind = "ascend_sqlite_hot_path", const char* path = "/p.db",
                          const char* table = "TASK") {
    source = profile.source_refs.append({.source_kind = source_kind, .source_path = path, .source_table = table});
  }

  // A null text gives a default SymbolId, and any other text goes through the profile's symbol
  // table.
  SymbolId name(const char* text) { return text == nullptr ? SymbolId{} : profile.symbols.intern(text); }

  TraceEventId event(std::uint32_t device, std::uint32_t stream, std::int64_t start, std::int64_t end,
                     const char* raw_name = nullptr) {
    return profile.trace_events.append({
        .source_ref_id = source,
        .source_row_id = next_row++,
        .device_id = device,
        .stream_id = stream,
        .start_ns = start,
        .end_ns = end,
        .raw_name = name(raw_name),
    });
  }

  // A task of its own event; `op_name` null for a task without operator fields.
  TaskId task(std::uint32_t device, std::int64_t start, std::int64_t end, const char* task_type,
              const char* op_name = nullptr, std::int64_t connection_id = -1, std::uint32_t stream = 2) {
    // The task's event is named after op_name when one is given and after task_type otherwise, and
    // it sits on stream 2 unless a stream is passed.
    const TraceEventId e = event(device, stream, start, end, op_name != nullptr ? op_name : task_type);
    return task_on(e, task_type, op_name, connection_id);
  }

  TaskId task_on(TraceEventId e, const char* task_type, const char* op_name = nullptr, std::int64_t connection_id = -1,
                 std::int64_t task_id = 1, std::int64_t context_id = -1) {
    // op_name is interned into both op_name and op_type, so a task without operator fields has
    // neither.
    return profile.tasks.append({
        .source_ref_id = source,
        .trace_event_id = e,
        .task_id = task_id,
        .connection_id = connection_id,
        .context_id = context_id,
        .task_type = name(task_type),
        .op_name = name(op_name),
        .op_type = name(op_name),
    });
  }

  CommunicationOpId communication(std::uint32_t device, std::int64_t start, std::int64_t end, std::int64_t connection_id,
                                  const char* op_name = "hcom_allReduce__1_0_1") {
    // Communication events always sit on stream 4, apart from the tasks' default stream 2.
    const TraceEventId e = event(device, 4, start, end, op_name);
    return communication_on(e, connection_id, op_name);
  }

  CommunicationOpId communication_on(TraceEventId e, std::int64_t connection_id,
                                     const char* op_name = "hcom_allReduce__1_0_1") {
    // op_type is always HcomAllReduce, whatever op_name is passed.
    return profile.communication_ops.append({
        .source_ref_id = source,
        .trace_event_id = e,
        .connection_id = connection_id,
        .op_name = name(op_name),
        .op_type = name("HcomAllReduce"),
    });
  }

  // A replay unit launched by its own event; `region` valid for an exact unit.
  ReplayUnitId replay_unit(TraceEventId launch, ReplayCompositionRegionId region = ReplayCompositionRegionId{}) {
    return profile.replay_units.append({
        .source_ref_id = source,
        .launch_trace_event_id = launch,
        .replay_composition_region_id = region,
    });
  }

  // One member launch of an exact unit, on its own occurrence and slot.
  ReplayUnitLaunchMemberId member(ReplayUnitId unit, std::uint32_t order, SlotRole slot_role,
                                  std::uint32_t slot_index, std::uint32_t device, std::int64_t start, std::int64_t end,
                                  StreamId stream = StreamId{}) {
    // Every member gets a new graph launch occurrence and a new composition slot. All the slots
    // name candidate 0.
    GraphLaunchOccurrenceRow occurrence;
    occurrence.source_ref_id = source;
    occurrence.device_id = device;
    occurrence.launch_stream_id = stream;
    occurrence.start_ns = start;
    occurrence.end_ns = end;
    const GraphLaunchOccurrenceId occurrence_id = append_occurrence(occurrence);
    const ReplayCompositionSlotId slot = profile.replay_composition_slots.append({
        .candidate_id = ReplayCompositionCandidateId{0},
        .slot_index = slot_index,
        .slot_role = slot_role,
    });
    // member_order is taken as given and is not checked against earlier members of the unit.
    return profile.replay_unit_launch_members.append({
        .replay_unit_id = unit,
        .member_order = order,
        .graph_launch_occurrence_id = occurrence_id,
        .replay_composition_slot_id = slot,
    });
  }

  // An anchor appended as it stands, of the builder's source, named `symbol`
  // by its identity.
  AnchorId anchor(std::uint32_t device, std::int64_t start, std::int64_t end, TraceEventId event = TraceEventId{},
                  FlatAnchorKind kind = FlatAnchorKind::exec, const char* symbol = nullptr) {
    AnchorRow row;
    row.source_ref_id = source;
    row.trace_event_id = event;
    row.anchor_kind = kind;
    row.symbol = name(symbol);
    row.observed_symbol = row.symbol;
    // An anchor with a symbol records it as both symbol and observed symbol with an identity
    // outcome. Without a symbol, both are default and the outcome is unsupported.
    row.symbol_outcome = symbol != nullptr ? SymbolNormalizationOutcome::identity : SymbolNormalizationOutcome::unsupported;
    row.device_id = device;
    row.start_ns = start;
    row.end_ns = end;
    return profile.anchors.append(row);
  }

  // Only the listed fields are carried over, so any other field of `row` takes the appended row's
  // default.
  GraphLaunchOccurrenceId append_occurrence(const GraphLaunchOccurrenceRow& row) {
    return profile.graph_launch_occurrences.append({
        .source_ref_id = row.source_ref_id,
        .host_api_source_ref_id = row.host_api_source_ref_id,
        .device_id = row.device_id,
        .host_api_source_row_id = row.host_api_source_row_id,
        .correlation_id = row.correlation_id,
        .record_connection_id = row.record_connection_id,
        .model_id = row.model_id,
        .launch_stream_id = row.launch_stream_id,
        .capture_stream_id = row.capture_stream_id,
        .captured_graph_instance_id = row.captured_graph_instance_id,
        .model_execute_task_id = row.model_execute_task_id,
        .notify_wait_task_id = row.notify_wait_task_id,
        .notify_record_task_id = row.notify_record_task_id,
        .start_ns = row.start_ns,
        .end_ns = row.end_ns,
    });
  }
};

}  // namespace quillmoth::testing
