#pragma once

#include <cstdint>
#include <vector>

#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

struct StructuralOccurrenceBuildConfig {
  bool fold_runs = true;              // fold runs of equal adjacent tokens into repeats
  std::uint32_t min_run_length = 2;  // the shortest run folded; never 0
};

// Throws std::invalid_argument "StructuralOccurrenceBuildConfig
// min_run_length is zero" or "graph launch/activity metadata cannot become a
// structural anchor" (a token of kind graph_launch_activity); every graph
// builder checks its input so.
void check_structural_build_input(const std::vector<StructuralProjectionToken>& tokens,
                                  const StructuralOccurrenceBuildConfig& config);

// The flat graph of a stream: a root over all tokens whose children are the
// tokens in order, each maximal run of at least min_run_length equal tokens
// (same symbol, symbol text, kind and kind text) folded into one repeat when
// fold_runs is set, its iterations sharing one body atom.
StructuralOccurrenceGraph build_occurrence_graph_from_tokens(const std::vector<StructuralProjectionToken>& tokens,
                                                             StructuralOccurrenceBuildConfig config);

// "Rep x" and the repeat count.
std::string repeat_label(std::uint64_t count);

// The stream's token count as a span bound; std::invalid_argument when a
// stream holds more than 2^32 - 1 tokens.
std::uint32_t structural_token_count(const std::vector<StructuralProjectionToken>& tokens);

}  // namespace quillmoth
