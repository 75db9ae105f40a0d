#pragma once

#include <string>
#include <vector>

#include "rules_config/analysis_rules_config.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// The graph of a stream under model marker rules: every span from a begin
// marker to its end marker is a unit, labelled by the first classifier that
// claims one of its symbols ("ambiguous" when two do, "unclassified" when
// none does); adjacent units whose labels spell exactly one composition are
// grouped under it; tokens outside units stay atoms under the root.
// Identical units (same label, same tokens, same parent) share one
// definition. Rule problems are diagnostics on the graph, never failures; an
// empty stream gives the flat graph of the tokens.
StructuralOccurrenceGraph build_marked_structural_graph(const std::vector<StructuralProjectionToken>& tokens,
                                                        const MarkedStructureRules& rules);

// The label of the unit over the tokens [begin, end).
std::string classify_marked_unit(const std::vector<StructuralProjectionToken>& tokens, std::size_t begin,
                                 std::size_t end, const MarkedStructureRules& rules);

}  // namespace quillmoth
