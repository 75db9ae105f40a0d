/*
 * Summarises a finished grammar state for the loop-tree report: each live node with its token
 * span, anchor range and duration, and each macro definition with occurrence totals gathered from
 * those nodes. When the engine stopped with a failing reason or the state is not done, only the
 * headline fields are filled and the lists stay empty. One snapshot is built and its definitions
 * are looked up by symbol for display names and by index for aggregation. Anchors are reported as
 * id + 1 so that 0 can mean no anchor.
 */
#include "grammar/compact_grammar_summary.hpp"

#include <algorithm>
#include <stdexcept>

#include "grammar/grammar_snapshot.hpp"

namespace quillmoth {

namespace {

// Both ends are anchor numbers (id + 1); 0..0 means no anchor was seen.
struct AnchorRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The smallest and largest anchor number (anchor id + 1) over the tokens
// [begin, end); 0..0 when none of them has an anchor.
AnchorRange anchor_range(std::span<const AnchorId> token_anchors, std::uint64_t begin, std::uint64_t end) {
  AnchorRange range;
  for (std::uint64_t position = begin; position < end; ++position) {
    const AnchorId anchor = token_anchors[position];
    if (!anchor.valid()) continue;
    // The offset keeps anchor id 0 apart from the 0 that marks an unset range.
    const std::uint32_t number = anchor.value + 1;
    // A first of 0 is unset, so the first valid anchor seeds it; anchors 4 and 2 give numbers 5
    // and 3 and the range 3..5.
    range.first = range.first == 0 ? number : std::min(range.first, number);
    range.last = std::max(range.last, number);
  }
  return range;
}

// (end - start) in microseconds; a reversed span is negative.
double span_microseconds(std::int64_t start_ns, std::int64_t end_ns) {
  // Subtracting as unsigned wraps instead of overflowing, and the cast back yields the signed
  // difference: start 3000 and end 1000 give -2000 ns, which is -2.0 microseconds.
  const auto difference =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(end_ns) - static_cast<std::uint64_t>(start_ns));
  return static_cast<double>(difference) / 1000.0;
}

}  // namespace

std::string grammar_symbol_display_name(const GrammarInput& profile, const GrammarMacroLookup& macros, SymbolId symbol) {
  if (!symbol.valid()) return "<invalid>";
  // Symbol values below the count of interned symbols name profile text; only larger values are
  // looked up as macros.
  if (symbol.value < profile.symbols.size()) return profile.symbols.at(symbol);
  if (const auto found = macros.find(symbol); found != macros.end()) {
    const GrammarMacroDef& def = *found->second;
    // An unnamed macro shows as "M" and its id, so id 7 becomes "M7".
    return def.name.empty() ? "M" + std::to_string(def.macro_def_id) : def.name;
  }
  return "<macro-symbol:" + std::to_string(symbol.value) + ">";
}

CompactGrammarSummary build_compact_macro_occurrences(const GrammarInput& profile, std::span<const AnchorId> token_anchors,
                                                      const GrammarState& state, const GrammarEngineResult& result,
                                                      std::int32_t device_id) {
  CompactGrammarSummary summary;
  summary.device_id = device_id;
  summary.stop_reason = std::string(grammar_stop_reason_name(result.stop_reason));
  summary.grammar_engine_steps = result.steps.size();
  summary.source_token_count = token_anchors.size();
  // Both the stop reason and the done stage must hold; otherwise the lists are never built.
  summary.available = grammar_stop_reason_ok(result.stop_reason) && state.stage == GrammarStage::done;
  if (!summary.available) return summary;

  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const std::vector<GrammarMacroDef>& defs = *snapshot.macro_defs;
  GrammarMacroLookup macros;
  macros.reserve(defs.size());
  // The map holds pointers into the snapshot's definitions, so it is valid only while the snapshot
  // lives; emplace keeps the first definition for a repeated symbol.
  for (const GrammarMacroDef& def : defs) macros.emplace(def.symbol, &def);

  std::vector<CompactLiveNode> live_nodes;
  live_nodes.reserve(snapshot.nodes.size());
  for (const SnapshotNode& node : snapshot.nodes) {
    // The span must be non-empty and inside the token list because anchor_range indexes
    // token_anchors directly.
    if (node.source_begin >= node.source_end || node.source_end > token_anchors.size()) {
      throw std::invalid_argument("compact grammar live node has an invalid source span");
    }
    const AnchorRange anchors = anchor_range(token_anchors, node.source_begin, node.source_end);
    CompactLiveNode live;
    live.node_id = node.node_id;
    live.symbol = node.symbol.value;
    live.has_macro_def = node.macro_def_id != kNoGrammarId;
    // Without a macro the id is 0, so has_macro_def is what tells a missing macro from macro 0.
    live.macro_def_id = live.has_macro_def ? node.macro_def_id : 0;
    live.display_name = grammar_symbol_display_name(profile, macros, node.symbol);
    live.source_begin = node.source_begin;
    live.source_end = node.source_end;
    live.first_anchor = anchors.first;
    live.last_anchor = anchors.last;
    live.span_us = span_microseconds(node.start_ns, node.end_ns);
    live_nodes.push_back(std::move(live));
  }

  std::vector<CompactMacroDefinition> definitions;
  definitions.reserve(defs.size());
  // Definitions are pushed in list order, so a definition's position here matches its place in the
  // state's list.
  for (const GrammarMacroDef& def : defs) {
    CompactMacroDefinition definition;
    definition.macro_def_id = def.macro_def_id;
    definition.symbol = def.symbol.value;
    definition.level = std::string(macro_level_name(def.level));
    definition.display_name = grammar_symbol_display_name(profile, macros, def.symbol);
    definition.rhs_names.reserve(def.rhs.size());
    for (const SymbolId symbol : def.rhs) definition.rhs_names.push_back(grammar_symbol_display_name(profile, macros, symbol));
    definition.definition_len = def.definition_len;
    definition.replace_count = def.replace_count;
    definition.gain = def.gain;
    definition.first_pos = def.first_pos;
    definitions.push_back(std::move(definition));
  }

  // A definition is found at the index of its id: the state numbers its
  // definitions by their place in its list.
  for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
    const SnapshotNode& node = snapshot.nodes[i];
    // Nodes without a macro, or whose id has no definition, add nothing.
    if (node.macro_def_id == kNoGrammarId || node.macro_def_id >= definitions.size()) continue;
    CompactMacroDefinition& definition = definitions[node.macro_def_id];
    const CompactLiveNode& live = live_nodes[i];
    definition.occurrence_count += 1;
    // A node with no anchor (first 0) is ignored for the lower bound; the upper bound can take max
    // directly because 0 never wins.
    if (live.first_anchor != 0 && (definition.first_anchor == 0 || definition.first_anchor > live.first_anchor)) {
      definition.first_anchor = live.first_anchor;
    }
    definition.last_anchor = std::max(definition.last_anchor, live.last_anchor);
    // Spans are summed over occurrences, so a reversed node span lowers the total.
    definition.inclusive_span_us += live.span_us;
  }
  summary.live_nodes = std::move(live_nodes);
  summary.macro_definitions = std::move(definitions);
  return summary;
}

}  // namespace quillmoth
