#pragma once

#include "model/anchor_rows.hpp"
#include "model/graph_rows.hpp"
#include "model/ids.hpp"
#include "model/intern_table.hpp"
#include "model/profile_rows.hpp"
#include "model/typed_table.hpp"
#include "model/event_reconciliation_types.hpp"
#include "model/symbol_normalization_types.hpp"

namespace quillmoth {

// The normalised profile of one input. A loader fills it (source references
// first, then rows, appends only) and returns it by value; the per-input run
// owns it from then on. Rows hold values and ids, never pointers, so moving
// the profile keeps every id valid.
struct NativeIr {
  InternTable<StringId> strings;  // texts of the Ascend string dictionary
  InternTable<SymbolId> symbols;  // every name a SymbolId points to
  TypedTable<SourceRefId, SourceRefRow> source_refs;
  TypedTable<StreamId, StreamRow> streams;
  TypedTable<TraceEventId, TraceEventRow> trace_events;
  TypedTable<TaskId, TaskRow> tasks;
  TypedTable<RuntimeCallId, RuntimeCallRow> runtime_calls;
  TypedTable<CommunicationOpId, CommunicationOpRow> communication_ops;
  AnchorTable anchors;
  TokenTable tokens;
  TypedTable<ProtectedIntervalId, ProtectedIntervalRow> protected_intervals;
  TypedTable<GraphTemplateId, GraphTemplateRow> graph_templates;
  TypedTable<GraphSlotTemplateId, GraphSlotTemplateRow> graph_slot_templates;
  TypedTable<CapturedGraphInstanceId, CapturedGraphInstanceRow> captured_graph_instances;
  TypedTable<CapturedGraphStreamId, CapturedGraphStreamRow> captured_graph_streams;
  TypedTable<GraphLaunchOccurrenceId, GraphLaunchOccurrenceRow> graph_launch_occurrences;
  TypedTable<GraphLaunchActivityId, GraphLaunchActivityRow> graph_launch_activities;
  TypedTable<GraphLaunchActivityMemberId, GraphLaunchActivityMemberRow> graph_launch_activity_members;
  TypedTable<ReplayBodyTemplateId, ReplayBodyTemplateRow> replay_body_templates;
  TypedTable<GraphLaunchBodyId, GraphLaunchBodyRow> graph_launch_bodies;
  TypedTable<GraphLaunchBodyMemberId, GraphLaunchBodyMemberRow> graph_launch_body_members;
  TypedTable<ReplayCompositionCandidateId, ReplayCompositionCandidateRow> replay_composition_candidates;
  TypedTable<ReplayCompositionSlotId, ReplayCompositionSlotRow> replay_composition_slots;
  TypedTable<ReplayCompositionRegionId, ReplayCompositionRegionRow> replay_composition_regions;
  TypedTable<ReplayCompositionRegionMemberId, ReplayCompositionRegionMemberRow>
      replay_composition_region_members;
  TypedTable<ReplayUnitId, ReplayUnitRow> replay_units;
  TypedTable<ReplayUnitLaunchMemberId, ReplayUnitLaunchMemberRow> replay_unit_launch_members;
  SymbolNormalizationPolicy symbol_normalization_policy;
  EventReconciliationResult event_reconciliation;

  NativeIr() = default;
  NativeIr(NativeIr&& other) noexcept;
  NativeIr& operator=(NativeIr&& other) noexcept;
  NativeIr(const NativeIr&) = delete;
  NativeIr& operator=(const NativeIr&) = delete;
  ~NativeIr() = default;

  // The only in-place change after an append: the anchor span of a replay
  // unit, set once its anchors exist.
  void set_replay_unit_anchor_span(ReplayUnitId unit, AnchorId first, AnchorId last);

 private:
  void swap_with(NativeIr& other) noexcept;
};

}  // namespace quillmoth
