#pragma once

#include <vector>

#include "grammar/compact_grammar_summary.hpp"
#include "grammar/grammar_input.hpp"
#include "rules_config/analysis_options.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// One device's compact-grammar summary, as the loop-tree report prints it:
// stop reason "disabled" when no grammar ran, "exception" after a caught
// failure, else the engine's.
using GrammarRecoveryStats = CompactGrammarSummary;

// The structure of one device's token stream, from the profile whose
// TokenTable holds exactly that stream: the flat graph of the tokens (runs
// of one symbol folded), the graph of model marker rules, or the graph of
// the compressed grammar. Grammar problems fail closed to the flat graph
// with a diagnostic saying why, except in the scheduler_step partition mode,
// where they propagate. Fills `stats` when given and writes the
// "timing loop_tree_grammar_*" lines to options.diagnostics under
// options.timings. Throws
// std::invalid_argument when the partition mode lacks step partitions, meets
// marker rules or runs without grammar.
StructuralOccurrenceGraph recover_grammar_recursive(const GrammarInput& profile, const AnalysisOptions& options,
                                                    const std::vector<StructuralProjectionToken>& tokens,
                                                    GrammarRecoveryStats* stats);

}  // namespace quillmoth
