#include "structure/structural_positions.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

class SlotRegistry {
 public:
  explicit SlotRegistry(std::vector<StructuralPositionSlot>& refinements) : refinements_(refinements) {}

  void record(std::uint32_t position, const std::vector<std::uint32_t>& slots) {
    const auto [it, added] = slots_.try_emplace(position, slots);
    if (!added) {
      if (it->second != slots) fail("structural Position occurrences disagree on refinement slots");
      return;
    }
    for (std::size_t k = 0; k < slots.size(); ++k) {
      refinements_.push_back({position, static_cast<std::uint32_t>(k + 1), slots[k]});
    }
  }

 private:
  std::vector<StructuralPositionSlot>& refinements_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> slots_;
};

void check_dense_orders(const StructuralOccurrenceGraph& graph, const std::vector<std::uint32_t>& children,
                        const char* message) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (graph.occurrences[children[i]].local_order != i + 1) fail(message);
  }
}

}  // namespace

std::string_view edge_target_kind_name(EdgeTargetKind kind) {
  return kind == EdgeTargetKind::child_occurrence ? "child_occurrence" : "terminal_token";
}

StructuralPositions build_structural_positions(const StructuralOccurrenceGraph& graph, std::uint32_t token_count) {
  graph.validate(token_count);
  const std::size_t count = graph.occurrences.size();
  std::vector<std::vector<std::uint32_t>> children(count);
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (o.parent_occurrence_id.valid()) children[o.parent_occurrence_id.value].push_back(o.occurrence_id.value);
  }
  for (std::vector<std::uint32_t>& list : children) {
    std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t x = graph.occurrences[a].local_order;
      const std::uint32_t y = graph.occurrences[b].local_order;
      return x != y ? x < y : a < b;
    });
  }

  StructuralPositions positions;
  SlotRegistry registry(positions.refinements);
  std::vector<std::uint32_t> slots;
  std::vector<std::vector<std::uint32_t>> iterations;
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    const StructuralNodeDef& def = graph.node_def(o.node_def_id);
    const std::uint32_t position = def.node_def_id.value;
    const std::vector<std::uint32_t>& kids = children[o.occurrence_id.value];
    const auto child_position = [&](std::uint32_t child) { return graph.occurrences[child].node_def_id.value; };

    if (def.kind == StructuralNodeKind::sequence) {
      check_dense_orders(graph, kids, "sequence Position child edge order is not dense");
      slots.clear();
      for (const std::uint32_t child : kids) slots.push_back(child_position(child));
      registry.record(position, slots);
      for (std::size_t i = 0; i < kids.size(); ++i) {
        positions.members.push_back({o.occurrence_id.value, static_cast<std::uint32_t>(i + 1), 1,
                                     EdgeTargetKind::child_occurrence, slots[i], kids[i], 0});
      }
    } else if (def.kind == StructuralNodeKind::repeat) {
      check_dense_orders(graph, kids, "repeat Position child edge order is not dense");
      const std::uint32_t n = def.repeat_count;
      iterations.assign(n, {});
      std::size_t distinct = 0;
      for (const std::uint32_t child : kids) {
        const std::uint32_t iteration = graph.occurrences[child].iteration;
        if (iteration == 0 || iteration > n) fail("repeat Position member has invalid repeat iteration");
        if (iterations[iteration - 1].empty()) distinct += 1;
        iterations[iteration - 1].push_back(child);
      }
      if (distinct != n) fail("repeat Position does not realize every declared iteration");
      slots.clear();
      for (std::uint32_t i = 0; i < n; ++i) {
        if (iterations[i].empty()) fail("repeat Position has an empty or missing iteration");
        const std::vector<std::uint32_t>& first = iterations[0];
        const bool same = iterations[i].size() == first.size() &&
                          std::equal(iterations[i].begin(), iterations[i].end(), first.begin(),
                                     [&](std::uint32_t a, std::uint32_t b) { return child_position(a) == child_position(b); });
        if (!same) fail("repeat Position iterations disagree on refinement slots");
      }
      if (n != 0) {
        for (const std::uint32_t child : iterations[0]) slots.push_back(child_position(child));
      }
      registry.record(position, slots);
      for (std::uint32_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < iterations[i].size(); ++j) {
          const std::uint32_t child = iterations[i][j];
          positions.members.push_back({o.occurrence_id.value, static_cast<std::uint32_t>(j + 1), i + 1,
                                       EdgeTargetKind::child_occurrence, child_position(child), child, 0});
        }
      }
    } else if (def.kind == StructuralNodeKind::atom) {
      registry.record(position, {});
      positions.members.push_back({o.occurrence_id.value, 0, 1, EdgeTargetKind::terminal_token, 0xFFFFFFFFu,
                                   0xFFFFFFFFu, o.token_begin});
    }
  }
  return positions;
}

}  // namespace quillmoth
