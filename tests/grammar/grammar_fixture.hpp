#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "grammar/grammar_state.hpp"
#include "model/graph_rows.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::testing {

// One symbol text per letter; "_" stands for a token without a symbol.
inline std::vector<std::string> texts_of(const char* letters) {
  std::vector<std::string> texts;
  for (const char* c = letters; *c != '\0'; ++c) texts.push_back(*c == '_' ? "" : std::string(1, *c));
  return texts;
}

// Appends a macro definition to the state and returns its symbol: `symbol`
// when valid (a token symbol made to stand for a macro), else the state's next
// symbol.
inline SymbolId add_macro(GrammarState& state, MacroLevel level, std::vector<SymbolId> rhs, SymbolId symbol = {}) {
  GrammarMacroDef def;
  def.macro_def_id = static_cast<std::uint32_t>(state.macro_defs->size());
  if (symbol.valid()) {
    def.symbol = symbol;
  } else {
    def.symbol = state.next_symbol;
    state.next_symbol = SymbolId{state.next_symbol.value + 1};
  }
  def.level = level;
  def.definition_len = rhs.size();
  def.rhs = std::move(rhs);
  state.macro_defs.edit().push_back(def);
  return def.symbol;
}

// A profile holding only what the grammar reads: anchors and tokens (token i
// stands for anchor i), graph templates, exact replay units with their
// composition evidence, and protected intervals.
class GrammarFixture {
 public:
  // One anchor and token per text; "" gives a token without a symbol. Token i
  // spans [10 i, 10 i + 5).
  explicit GrammarFixture(const std::vector<std::string>& symbols) {
    source_ = profile.source_refs.append({
        .source_kind = "ascend_sqlite_hot_path",
        .source_path = "/p.db",
        .source_table = "TASK",
    });
    for (const std::string& text : symbols) {
      const SymbolId symbol = text.empty() ? SymbolId{} : profile.symbols.intern(text);
      const auto index = static_cast<std::uint32_t>(profile.tokens.size());
      AnchorRow anchor;
      anchor.symbol = symbol;
      anchor.start_ns = 10 * std::int64_t{index};
      anchor.end_ns = anchor.start_ns + 5;
      const AnchorId anchor_id = profile.anchors.append(anchor);
      profile.tokens.append({
          .anchor_id = anchor_id,
          .symbol = symbol,
          .sequence_index = index,
          .start_ns = anchor.start_ns,
          .end_ns = anchor.end_ns,
      });
    }
  }

  GraphTemplateId add_graph_template() { return profile.graph_templates.append(source_, 0u, 1u); }

  // An exact replay unit of the template over token positions [first, last]:
  // a complete region of an exact candidate, its anchors, and its no_cross
  // protected interval.
  ReplayUnitId add_exact_replay(GraphTemplateId graph_template, std::uint32_t first, std::uint32_t last) {
    const ReplayCompositionCandidateId candidate = profile.replay_composition_candidates.append({
        .source_ref_id = source_,
        .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
        .pattern_first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
        .segment_launch_count = 1u,
        .pattern_length = 1u,
        .full_repeat_count = 1u,
        .identity_policy = CompositionIdentityPolicy::captured_graph_instance,
        .order_policy = CompositionOrderPolicy::device_execution_order,
        .shape_policy = CompositionShapePolicy::single_graph,
        .boundary_policy = CompositionBoundaryPolicy::direct_observed_graph_launch,
    });
    const ReplayCompositionRegionId region = profile.replay_composition_regions.append({
        .candidate_id = candidate,
        .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
        .last_launch_occurrence_id = GraphLaunchOccurrenceId{0},
        .observed_launch_count = 1u,
        .expected_launch_count = 1u,
        .status = ReplayCompositionStatus::recognized_complete_pattern,
    });
    const ReplayUnitId unit = profile.replay_units.append({
        .graph_template_id = graph_template,
        .source_ref_id = source_,
        .first_anchor_id = AnchorId{first},
        .last_anchor_id = AnchorId{last},
        .replay_composition_region_id = region,
    });
    for (std::uint32_t position = first; position <= last; ++position) {
      profile.anchors.at(AnchorId{position}).replay_unit_id = unit;
    }
    add_interval(ProtectedIntervalKind::graph_replay_unit, IntervalBoundaryPolicy::no_cross, first, last);
    return unit;
  }

  ProtectedIntervalId add_interval(ProtectedIntervalKind kind, IntervalBoundaryPolicy policy, std::uint32_t first,
                                   std::uint32_t last) {
    return profile.protected_intervals.append({
        .kind = kind,
        .boundary_policy = policy,
        .first_token_id = TokenId{first},
        .last_token_id = TokenId{last},
        .first_anchor_id = AnchorId{first},
        .last_anchor_id = AnchorId{last},
        .evidence_source_ref_id = source_,
    });
  }

  SymbolId symbol(const std::string& text) const { return profile.symbols.find(text); }

  NativeIr profile;

 private:
  SourceRefId source_;
};

}  // namespace quillmoth::testing
