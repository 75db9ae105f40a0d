#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "model/ids.hpp"
#include "grammar/grammar_input.hpp"

namespace quillmoth {

// One node of the final live grammar sequence, with the tokens, anchors and
// time it covers.
struct CompactLiveNode {
  std::uint64_t node_id = 0;
  std::uint64_t symbol = 0;
  bool has_macro_def = false;
  std::uint64_t macro_def_id = 0;  // 0 without a macro
  std::string display_name;
  std::uint64_t source_begin = 0;
  std::uint64_t source_end = 0;
  std::uint32_t first_anchor = 0;  // anchor id + 1; 0 when no token has an anchor
  std::uint32_t last_anchor = 0;
  double span_us = 0.0;
};

// One macro definition, with how often and where it occurs in the final
// live sequence.
struct CompactMacroDefinition {
  std::uint64_t macro_def_id = 0;
  std::uint64_t symbol = 0;
  std::string level;  // "RP", "LP", "semantic"
  std::string display_name;
  std::vector<std::string> rhs_names;
  std::uint64_t definition_len = 0;
  std::uint64_t replace_count = 0;
  std::int64_t gain = 0;
  std::uint64_t first_pos = 0;
  std::uint64_t occurrence_count = 0;
  std::uint32_t first_anchor = 0;  // smallest non-zero anchor number of its occurrences
  std::uint32_t last_anchor = 0;
  double inclusive_span_us = 0.0;
};

// The final grammar of one device's token stream, as the loop-tree report
// prints it. The lists are empty when the grammar is not usable.
struct CompactGrammarSummary {
  std::int32_t device_id = 0;
  bool available = false;
  std::string stop_reason;
  std::uint64_t grammar_engine_steps = 0;
  std::uint64_t source_token_count = 0;
  std::vector<CompactLiveNode> live_nodes;
  std::vector<CompactMacroDefinition> macro_definitions;
};

// Macro definitions by their symbol; the first of two that share a symbol.
using GrammarMacroLookup = std::unordered_map<SymbolId, const GrammarMacroDef*>;

// A grammar symbol as the report names it: "<invalid>", the interned text,
// the macro's name (or "M" and its id), or "<macro-symbol:N>".
std::string grammar_symbol_display_name(const GrammarInput& profile, const GrammarMacroLookup& macros, SymbolId symbol);

// The summary of a final grammar state and its engine result. `token_anchors`
// holds the anchor id of each token of the stream the grammar was built
// from, by position (invalid for a token without an anchor). Throws
// std::invalid_argument "compact grammar live node has an invalid source span"
// for a live node whose span is empty or reaches past the stream.
CompactGrammarSummary build_compact_macro_occurrences(const GrammarInput& profile, std::span<const AnchorId> token_anchors,
                                                      const GrammarState& state, const GrammarEngineResult& result,
                                                      std::int32_t device_id);

}  // namespace quillmoth
