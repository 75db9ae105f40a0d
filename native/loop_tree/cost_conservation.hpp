#pragma once

#include <vector>

#include "loop_tree/report_tree.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// Checks, before a report tree is built, that pooling token costs into node
// definitions is sound at the root: one root, whose definition occurs once,
// covers every token once, and whose compute, communication and idle time
// add up to the tokens' wall clock (per device from first start to last end,
// the gaps between devices left out) within a part per billion. Only costs
// the projection measured are checked: a token without them turns the check
// off. Throws std::invalid_argument naming the broken rule.
void check_structural_cost_conservation(const StructuralOccurrenceGraph& graph,
                                        const std::vector<StructuralProjectionToken>& tokens,
                                        const std::vector<DefinitionCostAggregate>& aggregates);

}  // namespace quillmoth
