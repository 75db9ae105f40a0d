#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "structure/occurrence_graph.hpp"

namespace quillmoth {

// What fills a slot of a Position in one occurrence.
enum class EdgeTargetKind : std::uint32_t {
  child_occurrence = 0,
  terminal_token = 1,
};

// "child_occurrence" for 0, "terminal_token" for every other value.
std::string_view edge_target_kind_name(EdgeTargetKind kind);

// Slot `slot_ordinal` (from 1) of a Position is filled by `child_position_id`.
struct StructuralPositionSlot {
  std::uint32_t parent_position_id = 0;
  std::uint32_t slot_ordinal = 0;
  std::uint32_t child_position_id = 0;
};

// How one occurrence fills one of its Position's slots: by a child
// occurrence (in repeat iteration `member_order`), or, for an atom, by its
// token (slot 0).
struct StructuralPositionMember {
  std::uint32_t parent_occurrence_id = 0;
  std::uint32_t slot_ordinal = 0;
  std::uint32_t member_order = 1;
  EdgeTargetKind member_kind = EdgeTargetKind::child_occurrence;
  std::uint32_t child_position_id = 0xFFFFFFFFu;
  std::uint32_t child_occurrence_id = 0xFFFFFFFFu;
  std::uint32_t terminal_token_ordinal = 0;
};

struct StructuralPositions {
  std::vector<StructuralPositionSlot> refinements;  // Positions in order of first occurrence
  std::vector<StructuralPositionMember> members;     // occurrences in id order
};

// The Positions of a graph: each node definition is a Position whose every
// occurrence must consist of the same ordered child Positions (a repeat's
// iterations each the same). Validates the graph first; throws
// std::invalid_argument when occurrences of one Position disagree.
StructuralPositions build_structural_positions(const StructuralOccurrenceGraph& graph, std::uint32_t token_count);

}  // namespace quillmoth
