/*
 * Moves a profile by swapping every table and policy member with those of a fresh profile, and
 * changes a replay unit's anchor span in place. swap_with has to name every data member: one left
 * out would stay behind in the moved-from profile and be missing from the target.
 */
#include "model/native_ir.hpp"

#include <utility>

namespace quillmoth {

// A move swaps with a fresh profile, so the source is left valid and empty
// (a moved-from standard container is only promised to be valid).
NativeIr::NativeIr(NativeIr&& other) noexcept : NativeIr() { swap_with(other); }

NativeIr& NativeIr::operator=(NativeIr&& other) noexcept {
  // Moving into a temporary empties other at once; the swap then hands this profile's old tables
  // to the temporary, which frees them at return. Self-assignment still works, since taken holds
  // the data and is swapped back.
  NativeIr taken(std::move(other));
  swap_with(taken);
  return *this;
}

void NativeIr::swap_with(NativeIr& other) noexcept {
  using std::swap;
  swap(strings, other.strings);
  swap(symbols, other.symbols);
  swap(source_refs, other.source_refs);
  swap(streams, other.streams);
  swap(trace_events, other.trace_events);
  swap(tasks, other.tasks);
  swap(runtime_calls, other.runtime_calls);
  swap(communication_ops, other.communication_ops);
  swap(anchors, other.anchors);
  swap(tokens, other.tokens);
  swap(protected_intervals, other.protected_intervals);
  swap(graph_templates, other.graph_templates);
  swap(graph_slot_templates, other.graph_slot_templates);
  swap(captured_graph_instances, other.captured_graph_instances);
  swap(captured_graph_streams, other.captured_graph_streams);
  swap(graph_launch_occurrences, other.graph_launch_occurrences);
  swap(graph_launch_activities, other.graph_launch_activities);
  swap(graph_launch_activity_members, other.graph_launch_activity_members);
  swap(replay_body_templates, other.replay_body_templates);
  swap(graph_launch_bodies, other.graph_launch_bodies);
  swap(graph_launch_body_members, other.graph_launch_body_members);
  swap(replay_composition_candidates, other.replay_composition_candidates);
  swap(replay_composition_slots, other.replay_composition_slots);
  swap(replay_composition_regions, other.replay_composition_regions);
  swap(replay_composition_region_members, other.replay_composition_region_members);
  swap(replay_units, other.replay_units);
  swap(replay_unit_launch_members, other.replay_unit_launch_members);
  swap(symbol_normalization_policy, other.symbol_normalization_policy);
  swap(event_reconciliation, other.event_reconciliation);
}

void NativeIr::set_replay_unit_anchor_span(ReplayUnitId unit, AnchorId first, AnchorId last) {
  ReplayUnitRow& row = replay_units.at(unit);
  row.first_anchor_id = first;
  row.last_anchor_id = last;
}

}  // namespace quillmoth
