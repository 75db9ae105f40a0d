#pragma once

#include "model/native_ir.hpp"

namespace quillmoth {

// The tables of a profile the grammar reads: the token stream it compresses
// and that stream's protected intervals, beside the tables their ids point
// into (symbols, anchors, graph templates, replay compositions, replay units
// and their launch members). Every table is borrowed, so one device's run
// pairs its own token slice with the whole profile's other tables without
// copying them. The tables must outlive the view.
struct GrammarInput {
  const InternTable<SymbolId>& symbols;
  const AnchorTable& anchors;
  const TokenTable& tokens;
  const TypedTable<ProtectedIntervalId, ProtectedIntervalRow>& protected_intervals;
  const TypedTable<GraphTemplateId, GraphTemplateRow>& graph_templates;
  const TypedTable<ReplayCompositionCandidateId, ReplayCompositionCandidateRow>& replay_composition_candidates;
  const TypedTable<ReplayCompositionRegionId, ReplayCompositionRegionRow>& replay_composition_regions;
  const TypedTable<ReplayUnitId, ReplayUnitRow>& replay_units;
  const TypedTable<ReplayUnitLaunchMemberId, ReplayUnitLaunchMemberRow>& replay_unit_launch_members;

  // The whole profile's token stream.
  GrammarInput(const NativeIr& profile)  // NOLINT(google-explicit-constructor): a profile is a grammar input
      : GrammarInput(profile, profile.tokens, profile.protected_intervals) {}

  // Another token stream (and its intervals) over the profile's tables.
  GrammarInput(const NativeIr& profile, const TokenTable& stream_tokens,
               const TypedTable<ProtectedIntervalId, ProtectedIntervalRow>& stream_intervals)
      : symbols(profile.symbols),
        anchors(profile.anchors),
        tokens(stream_tokens),
        protected_intervals(stream_intervals),
        graph_templates(profile.graph_templates),
        replay_composition_candidates(profile.replay_composition_candidates),
        replay_composition_regions(profile.replay_composition_regions),
        replay_units(profile.replay_units),
        replay_unit_launch_members(profile.replay_unit_launch_members) {}
};

}  // namespace quillmoth
