/*
 * Derives the Positions of a validated occurrence graph: each node definition is one Position, and
 * every occurrence contributes members saying which child occurrence, or for an atom which token,
 * fills each slot. sorted_children orders each occurrence's children by local order, and the build
 * loop checks that this order is dense. SlotRegistry records each Position's slot list at its
 * first occurrence and demands the same list from every later one. Repeats are first bucketed by
 * iteration so that each iteration can be compared with the first and members are emitted
 * iteration by iteration.
 */
#include "structure/structural_positions.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

namespace quillmoth {

namespace {

// Marks a Position whose slot list is not yet in the pool.
constexpr std::uint32_t kUnregistered = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// The slot list of every Position, held flat: the first occurrence of a
// Position records its list (and its refinement rows); every later one must
// present the same list.
class SlotRegistry {
 public:
  // position_count is the number of definitions, so a Position id indexes first_ and count_
  // directly.
  SlotRegistry(std::size_t position_count, std::vector<StructuralPositionSlot>& refinements)
      : first_(position_count, kUnregistered), count_(position_count, 0), refinements_(refinements) {}

  void record(std::uint32_t position, std::span<const std::uint32_t> slots) {
    if (first_[position] != kUnregistered) {
      const std::span<const std::uint32_t> known(pool_.data() + first_[position], count_[position]);
      // The four-iterator std::equal also compares lengths, so a later occurrence with more or
      // fewer slots fails as well.
      if (!std::equal(known.begin(), known.end(), slots.begin(), slots.end())) {
        fail("structural Position occurrences disagree on refinement slots");
      }
      return;
    }
    first_[position] = static_cast<std::uint32_t>(pool_.size());
    count_[position] = static_cast<std::uint32_t>(slots.size());
    // The list is stored in pool_ and refinement rows are written only on first sight, so
    // refinements follow the order in which Positions first occur, with slot ordinals from 1.
    pool_.insert(pool_.end(), slots.begin(), slots.end());
    for (std::size_t k = 0; k < slots.size(); ++k) {
      refinements_.push_back({position, static_cast<std::uint32_t>(k + 1), slots[k]});
    }
  }

 private:
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> count_;
  std::vector<std::uint32_t> pool_;
  std::vector<StructuralPositionSlot>& refinements_;
};

// Every occurrence's children, sorted by (local order, id), in one flat list.
struct SortedChildren {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> children;

  std::span<const std::uint32_t> of(std::uint32_t occurrence) const {
    return {children.data() + offsets[occurrence], offsets[occurrence + 1] - offsets[occurrence]};
  }
};

SortedChildren sorted_children(const StructuralOccurrenceGraph& graph) {
  const std::size_t count = graph.occurrences.size();
  SortedChildren lists;
  lists.offsets.assign(count + 1, 0);
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (o.parent_occurrence_id.valid()) lists.offsets[o.parent_occurrence_id.value + 1] += 1;
  }
  for (std::size_t k = 0; k < count; ++k) lists.offsets[k + 1] += lists.offsets[k];
  lists.children.resize(lists.offsets[count]);
  std::vector<std::uint32_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (o.parent_occurrence_id.valid()) lists.children[fill[o.parent_occurrence_id.value]++] = o.occurrence_id.value;
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::sort(lists.children.begin() + lists.offsets[k], lists.children.begin() + lists.offsets[k + 1],
              [&](std::uint32_t a, std::uint32_t b) {
                const std::uint32_t x = graph.occurrences[a].local_order;
                const std::uint32_t y = graph.occurrences[b].local_order;
                // Ties on local order fall back to the occurrence id, which keeps the order
                // deterministic before check_dense_orders rejects such ties.
                return x != y ? x < y : a < b;
              });
  }
  return lists;
}

void check_dense_orders(const StructuralOccurrenceGraph& graph, std::span<const std::uint32_t> children,
                        const char* message) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    // After sorting, the i-th child must carry order i + 1; e.g. orders {1, 2, 2} fail at the
    // third child, which needs 3.
    if (graph.occurrences[children[i]].local_order != i + 1) fail(message);
  }
}

}  // namespace

std::string_view edge_target_kind_name(EdgeTargetKind kind) {
  return kind == EdgeTargetKind::child_occurrence ? "child_occurrence" : "terminal_token";
}

StructuralPositions build_structural_positions(const StructuralOccurrenceGraph& graph, std::uint32_t token_count) {
  // Validation first ensures that every id used below is in range and that repeat counts are
  // nonzero.
  graph.validate(token_count);
  const SortedChildren children = sorted_children(graph);
  // A child's Position is its definition id.
  const auto position_of = [&](std::uint32_t occurrence) { return graph.occurrences[occurrence].node_def_id.value; };

  StructuralPositions positions;
  positions.members.reserve(graph.occurrences.size());
  SlotRegistry registry(graph.node_defs.size(), positions.refinements);
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> by_iteration;  // a repeat's children grouped by iteration
  std::vector<std::uint32_t> iteration_start;
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    const StructuralNodeDef& def = graph.node_def(o.node_def_id);
    const std::uint32_t position = def.node_def_id.value;
    const std::span<const std::uint32_t> kids = children.of(o.occurrence_id.value);

    if (def.kind == StructuralNodeKind::sequence) {
      check_dense_orders(graph, kids, "sequence Position child edge order is not dense");
      slots.clear();
      for (const std::uint32_t child : kids) slots.push_back(position_of(child));
      // Sequence slot k is the Position of the k-th child by local order.
      registry.record(position, slots);
      for (std::size_t i = 0; i < kids.size(); ++i) {
        // member_order is 1 for every sequence member.
        positions.members.push_back({o.occurrence_id.value, static_cast<std::uint32_t>(i + 1), 1,
                                     EdgeTargetKind::child_occurrence, slots[i], kids[i], 0});
      }
    } else if (def.kind == StructuralNodeKind::repeat) {
      check_dense_orders(graph, kids, "repeat Position child edge order is not dense");
      // A repeat's local orders are dense across all its children, not within each iteration.
      const std::uint32_t n = def.repeat_count;
      // Count the children of each iteration, then place them in child order.
      iteration_start.assign(std::size_t{n} + 1, 0);
      // iteration_start[i] first counts the children of iteration i, and distinct counts the
      // iterations seen at least once. E.g. n = 2 with child iterations 1, 1, 2, 2 gives counts
      // [0, 2, 2] and prefix sums [0, 2, 4], so iteration 1 occupies [0, 2) of by_iteration and
      // iteration 2 occupies [2, 4).
      std::uint32_t distinct = 0;
      for (const std::uint32_t child : kids) {
        const std::uint32_t iteration = graph.occurrences[child].iteration;
        // Iterations run from 1 to repeat_count; 0 or any higher value is refused.
        if (iteration == 0 || iteration > n) fail("repeat Position member has invalid repeat iteration");
        if (iteration_start[iteration] == 0) distinct += 1;
        iteration_start[iteration] += 1;
      }
      // Every declared iteration must appear; e.g. n = 3 with children only in iterations 1 and 3
      // fails.
      if (distinct != n) fail("repeat Position does not realize every declared iteration");
      for (std::uint32_t i = 1; i <= n; ++i) iteration_start[i] += iteration_start[i - 1];
      by_iteration.resize(kids.size());
      std::vector<std::uint32_t> fill(iteration_start.begin(), iteration_start.end() - 1);
      // Children are taken in local order, so each iteration's group keeps its local order.
      for (const std::uint32_t child : kids) by_iteration[fill[graph.occurrences[child].iteration - 1]++] = child;
      const auto group = [&](std::uint32_t i) {
        return std::span<const std::uint32_t>(by_iteration.data() + iteration_start[i - 1],
                                              iteration_start[i] - iteration_start[i - 1]);
      };
      for (std::uint32_t i = 1; i <= n; ++i) {
        const std::span<const std::uint32_t> members = group(i);
        if (members.empty()) fail("repeat Position has an empty or missing iteration");
        const std::span<const std::uint32_t> first = group(1);
        // Each iteration must list the same Positions in the same order as the first, and the
        // four-iterator form also rejects a different member count.
        const bool same = std::equal(members.begin(), members.end(), first.begin(), first.end(),
                                     [&](std::uint32_t a, std::uint32_t b) { return position_of(a) == position_of(b); });
        if (!same) fail("repeat Position iterations disagree on refinement slots");
      }
      slots.clear();
      for (const std::uint32_t child : group(1)) slots.push_back(position_of(child));
      // The repeat's slot list holds one iteration's Positions, not those of all iterations.
      registry.record(position, slots);
      for (std::uint32_t i = 1; i <= n; ++i) {
        const std::span<const std::uint32_t> members = group(i);
        for (std::size_t j = 0; j < members.size(); ++j) {
          // slot_ordinal restarts at 1 in each iteration, and member_order carries the iteration
          // number.
          positions.members.push_back({o.occurrence_id.value, static_cast<std::uint32_t>(j + 1), i,
                                       EdgeTargetKind::child_occurrence, position_of(members[j]), members[j], 0});
        }
      }
    } else if (def.kind == StructuralNodeKind::atom) {
      // Atoms record an empty slot list, so all occurrences of an atom definition agree.
      registry.record(position, {});
      // One terminal member per atom: slot 0, no child, and token_begin as the atom's single token
      // ordinal.
      positions.members.push_back({o.occurrence_id.value, 0, 1, EdgeTargetKind::terminal_token, 0xFFFFFFFFu,
                                   0xFFFFFFFFu, o.token_begin});
    }
  }
  return positions;
}

}  // namespace quillmoth
