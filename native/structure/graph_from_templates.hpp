#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "structure/graph_from_tokens.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// A named macro: a flat body of terminal token symbols. Kind 1 marks a loop
// macro, whose consecutive references fold into a repeat.
struct NamedMacro {
  std::string name;
  std::vector<SymbolId> body;
  std::int32_t kind = 0;
};

// One stretch of the stream: kind 0 a terminal symbol, kind 1 a reference to
// a macro that may fold.
struct FinalSequenceEntry {
  std::int32_t kind = 0;
  SymbolId symbol;
  std::string macro_name;
};

struct MacroTemplateGrammar {
  std::vector<NamedMacro> macros;
  std::vector<FinalSequenceEntry> final_sequence;
};

// Whether a graph replay's grammar tiles its stream: 2 gap, 3 overlap, 4
// ambiguous; any other status is exact. `code` overrides the diagnostic code.
struct GraphReplayTilingStatus {
  std::int32_t status = 0;
  std::string code;
};

// The graph of an explicit macro grammar over the stream: consecutive
// references to a loop macro fold into a repeat of its body; every other
// reference is inlined as atoms. An inexact tiling gives an empty graph that
// carries only a diagnostic. Throws std::invalid_argument when the grammar
// does not spell the tokens, and for a final-sequence entry of a kind other
// than 0 or 1.
StructuralOccurrenceGraph build_occurrence_graph_from_templates(const std::vector<StructuralProjectionToken>& tokens,
                                                                const MacroTemplateGrammar& grammar,
                                                                const GraphReplayTilingStatus& tiling,
                                                                StructuralOccurrenceBuildConfig config);
StructuralOccurrenceGraph build_occurrence_graph_from_templates(const std::vector<StructuralProjectionToken>& tokens,
                                                                const MacroTemplateGrammar& grammar,
                                                                StructuralOccurrenceBuildConfig config);

// Throws std::invalid_argument unless the body's symbols are those of the
// tokens from `position` on.
void check_macro_expansion_tokens(const std::vector<StructuralProjectionToken>& tokens, std::uint64_t position,
                                  const std::vector<SymbolId>& body);

}  // namespace quillmoth
