#pragma once

#include <vector>

#include "grammar/grammar_state.hpp"
#include "structure/graph_from_tokens.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// The graph of a finished grammar over the stream it compressed: every
// final-sequence node expanded through its macro below one root, runs of
// equal adjacent nodes (inside one token partition) folded into repeats. A
// state that is not done, has no live node or no macro gives the flat graph
// of the tokens instead (without folding when the stream is partitioned and
// has no macro). With token partitions, an RP or mixed LP macro becomes a
// "Macro" node whose definitions all its final-sequence nodes share.
StructuralOccurrenceGraph build_occurrence_graph_from_grammar(const std::vector<StructuralProjectionToken>& tokens,
                                                              const GrammarState& state,
                                                              StructuralOccurrenceBuildConfig config);

}  // namespace quillmoth
