/*
 * Checks build_structural_positions, which groups a validated occurrence graph into Positions:
 * refinements map a parent Position and slot ordinal to a child Position, and members list, per
 * parent occurrence, each child occurrence or terminal token in its slot. slots_of and members_of
 * flatten both lists into strings so a whole result compares at once. The refusal cases edit the
 * graph built from the tokens AAAB so that it still validates but occurrences of one Position no
 * longer share a shape, and expect the matching complaint.
 */
#include "structure/structural_positions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "structure/graph_from_tokens.hpp"
#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter_tokens;
using testing::message_of;

// Prints refinements as parent.slot=child, space-separated, in list order.
std::string slots_of(const StructuralPositions& positions) {
  std::string text;
  for (const StructuralPositionSlot& slot : positions.refinements) {
    text += std::to_string(slot.parent_position_id) + "." + std::to_string(slot.slot_ordinal) + "=" +
            std::to_string(slot.child_position_id) + " ";
  }
  return text;
}

// occurrence/slot/order kind child-position child-occurrence token
std::string members_of(const StructuralPositions& positions) {
  std::string text;
  for (const StructuralPositionMember& m : positions.members) {
    // Terminal members have no child position or occurrence, so those fields print as a dash.
    const bool terminal = m.member_kind == EdgeTargetKind::terminal_token;
    text += std::to_string(m.parent_occurrence_id) + "/" + std::to_string(m.slot_ordinal) + "/" +
            std::to_string(m.member_order) + " " + std::string(edge_target_kind_name(m.member_kind)) + " " +
            (terminal ? std::string("-") : std::to_string(m.child_position_id)) + " " +
            (terminal ? std::string("-") : std::to_string(m.child_occurrence_id)) + " " +
            std::to_string(m.terminal_token_ordinal) + "\n";
  }
  return text;
}

TEST(StructuralPositions, SequencesRepeatsAndTerminals) {
  // Root over a repeat of three A iterations and a B atom.
  const StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(letter_tokens("AAAB"), {true, 2});
  const StructuralPositions positions = build_structural_positions(graph, 4);
  // The root, Position 0, has slot 1 for the repeat, Position 1, and slot 2 for B, Position 3; the
  // repeat has one slot, whose child is A at Position 2.
  EXPECT_EQ(slots_of(positions), "0.1=1 0.2=3 1.1=2 ");
  // The three iterations share slot 1 and differ only by member order 1 to 3; each atom
  // occurrence, 2 to 5, has one terminal member in slot 0 naming its token ordinal 0 to 3.
  EXPECT_EQ(members_of(positions),
            "0/1/1 child_occurrence 1 1 0\n"
            "0/2/1 child_occurrence 3 5 0\n"
            "1/1/1 child_occurrence 2 2 0\n"
            "1/1/2 child_occurrence 2 3 0\n"
            "1/1/3 child_occurrence 2 4 0\n"
            "2/0/1 terminal_token - - 0\n"
            "3/0/1 terminal_token - - 1\n"
            "4/0/1 terminal_token - - 2\n"
            "5/0/1 terminal_token - - 3\n");
  // A kind value outside the enum prints as terminal_token.
  EXPECT_EQ(edge_target_kind_name(static_cast<EdgeTargetKind>(7)), "terminal_token");
}

TEST(StructuralPositions, RefusesOccurrencesOfOnePositionWithDifferentShapes) {
  // Root [0, 4) over a repeat [0, 3) of three iterations (atom definition 2)
  // and an atom [3, 4) (definition 3).
  using Edit = std::function<void(StructuralOccurrenceGraph&)>;
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  };
  // Occurrences 2 to 4 are the A iterations and 5 is B; edges 3 and 4 belong to occurrences 4 and
  // 5 and are edited with them so the validator's edge checks still pass.
  const Case cases[] = {
      {"sequence orders with a hole", [](auto& g) { g.occurrences[5].local_order = 3; g.edges[4].local_order = 3; },
       "sequence Position child edge order is not dense"},
      {"repeat orders with a hole", [](auto& g) { g.occurrences[4].local_order = 5; g.edges[3].local_order = 5; },
       "repeat Position child edge order is not dense"},
      {"iteration 0", [](auto& g) { g.occurrences[2].iteration = 0; },
       "repeat Position member has invalid repeat iteration"},
      {"iteration past the count", [](auto& g) { g.occurrences[4].iteration = 4; },
       "repeat Position member has invalid repeat iteration"},
      {"iterations 1, 2, 2", [](auto& g) { g.occurrences[4].iteration = 2; },
       "repeat Position does not realize every declared iteration"},
      {"iterations of different definitions", [](auto& g) {
         // The third iteration lays B's atom definition instead.
         g.occurrences[4].node_def_id = StructuralNodeDefId{3};
         // Counts and the per-definition index are rewritten so the validator still accepts the
         // graph and the Positions check is reached.
         g.occurrence_counts = {1, 1, 2, 2};
         g.occurrences[4].def_occurrence_index = 1;
       },
       "repeat Position iterations disagree on refinement slots"},
  };
  for (const Case& c : cases) {
    StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(letter_tokens("AAAB"), {true, 2});
    c.edit(graph);
    EXPECT_EQ(message_of([&] { build_structural_positions(graph, 4); }), c.message) << c.what;
  }

  // Two occurrences of one sequence definition over different children.
  StructuralOccurrenceGraph graph;
  const auto root_def = graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
  const auto unit = graph.add_node_def(StructuralNodeKind::sequence, "unit", "", {}, 0, 1, 0, "unit");
  const auto a = graph.add_atom_def("A", "exec", SymbolId{0}, 2, 0, "atom");
  const auto b = graph.add_atom_def("B", "exec", SymbolId{1}, 2, 0, "atom");
  const auto root = graph.add_covered_occurrence(root_def, {}, 0, 0, 2, 0);
  // Both unit occurrences hold one child at order 1 but of different definitions, A and B, so
  // their shared Position has no single refinement.
  graph.add_covered_occurrence(a, graph.add_covered_occurrence(unit, root, 1, 0, 1, 0), 1, 0, 1, 0);
  graph.add_covered_occurrence(b, graph.add_covered_occurrence(unit, root, 2, 1, 2, 0), 1, 1, 2, 0);
  EXPECT_EQ(message_of([&] { build_structural_positions(graph, 2); }),
            "structural Position occurrences disagree on refinement slots");
  // The validator speaks first.
  EXPECT_EQ(message_of([&] { build_structural_positions(graph, 3); }),
            "structural occurrence root does not cover all tokens");
}

}  // namespace
}  // namespace quillmoth
