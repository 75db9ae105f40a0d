/*
 * Compares the root definition's pooled compute, communication and idle time with the tokens' wall
 * clock. The wall clock comes from folding token start and end times into one span per device and
 * summing those spans.
 */
#include "loop_tree/cost_conservation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace quillmoth {

namespace {

struct DeviceSpan {
  std::int64_t first_start = 0;
  std::int64_t last_end = 0;
};

// The summed per-device spans of the tokens, in microseconds.
double wall_clock_us(const std::vector<StructuralProjectionToken>& tokens) {
  // The first token of a device seeds its span, and later tokens only widen it. For example,
  // device 0 tokens [10,20] and [15,40] give the span 10..40, while a device 1 token [5,8] adds
  // its own span. The gap between devices never counts.
  std::map<std::uint32_t, DeviceSpan> spans;
  for (const StructuralProjectionToken& token : tokens) {
    const auto [it, added] = spans.try_emplace(token.device_id, DeviceSpan{token.start_ns, token.end_ns});
    if (added) continue;
    it->second.first_start = std::min(it->second.first_start, token.start_ns);
    it->second.last_end = std::max(it->second.last_end, token.end_ns);
  }
  double expected = 0;
  for (const auto& [device, span] : spans) expected += report_span_us(span.first_start, span.last_end);
  return expected;
}

}  // namespace

void check_structural_cost_conservation(const StructuralOccurrenceGraph& graph,
                                        const std::vector<StructuralProjectionToken>& tokens,
                                        const std::vector<DefinitionCostAggregate>& aggregates) {
  // One unmeasured token returns early, so no rule is checked at all.
  if (std::any_of(tokens.begin(), tokens.end(), [](const StructuralProjectionToken& t) { return !t.cost_measured; })) {
    return;
  }
  // The first occurrence without a valid parent is taken as the root. Uniqueness is then checked
  // on its definition, not on parentless occurrences.
  const auto root = std::find_if(graph.occurrences.begin(), graph.occurrences.end(),
                                 [](const StructuralNodeOccurrence& o) { return !o.parent_occurrence_id.valid(); });
  if (root == graph.occurrences.end()) {
    throw std::invalid_argument("structural cost conservation requires a root occurrence");
  }
  const StructuralNodeDefId root_def = root->node_def_id;
  const auto root_def_occurrences =
      std::count_if(graph.occurrences.begin(), graph.occurrences.end(),
                    [&](const StructuralNodeOccurrence& o) { return o.node_def_id == root_def; });
  // The root definition must occur exactly once and must index into aggregates.
  if (root_def_occurrences != 1 || !root_def.valid() || root_def.value >= aggregates.size()) {
    throw std::invalid_argument("structural cost conservation requires a unique root definition");
  }
  const DefinitionCostAggregate& aggregate = aggregates[root_def.value];
  if (aggregate.anchor_count != tokens.size()) {
    throw std::invalid_argument("structural root cost does not cover every token exactly once");
  }
  const double expected = wall_clock_us(tokens);
  // The tolerance is one part per billion of the expected value, with a floor of 1e-9 us. For
  // example, an expected 1e6 us allows 1e-3 us.
  const double tolerance = std::max(std::fabs(expected) * 1e-9, 1e-9);
  const double pooled = aggregate.compute_us + aggregate.comm_us + aggregate.idle_us;
  // The negated comparison also throws when pooled or expected is NaN.
  if (!(std::fabs(pooled - expected) <= tolerance)) {
    throw std::invalid_argument("structural root wall-clock cost is not conserved");
  }
}

}  // namespace quillmoth
