#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "model/ids.hpp"
#include "model/intern_table.hpp"

namespace quillmoth {

struct GrammarDebugOptions {
  bool include_final_sequence = true;
  std::uint64_t max_rounds = 10000;  // the limit the run used, reported as given
};

// The grammar debug document ("native_grammar_debug_v1") of one compression
// run: the engine settings, the final state, every step and diagnostic, the
// macro definitions and the final live sequence. The layout is fixed member
// by member, so equal runs give equal bytes; every string is valid UTF-8
// JSON whatever bytes the profile's names hold.
std::string render_grammar_debug_json(const InternTable<SymbolId>& symbols, const GrammarState& state,
                                      const GrammarEngineResult& result, const GrammarDebugOptions& options);

// Writes the rendered document to the stream and returns it.
std::ostream& write_grammar_debug_json(std::ostream& out, const InternTable<SymbolId>& symbols,
                                       const GrammarState& state, const GrammarEngineResult& result,
                                       const GrammarDebugOptions& options);

// A symbol as the debug document names it: "<invalid>" for the absent id,
// the interned text for a token symbol, "<macro:" id ">" for a macro symbol
// (macro symbols are numbered after the interned texts).
std::string grammar_debug_symbol_name(const InternTable<SymbolId>& symbols, SymbolId symbol);

}  // namespace quillmoth
