#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "structure/occurrence_graph.hpp"
#include "structure/structure_fixture.hpp"

// Small device trees for the Position model and its tables.
namespace quillmoth::testing {

inline constexpr StructuralNodeOccurrenceId kNoParent{};

struct TreeInput {
  StructuralOccurrenceGraph graph;
  std::vector<StructuralProjectionToken> tokens;
};

// Tokens A, B, C, ... on one device, anchored 0, 1, 2, ...
inline std::vector<StructuralProjectionToken> device_tokens(const std::string& letters, std::uint32_t device) {
  std::vector<StructuralProjectionToken> tokens = letter_tokens(letters);
  for (StructuralProjectionToken& token : tokens) token.device_id = device;
  return tokens;
}

inline StructuralNodeDefId add_def(StructuralOccurrenceGraph& graph, StructuralNodeKind kind,
                                   std::uint32_t repeat_count = 0) {
  return graph.add_node_def(kind, "", "", SymbolId{}, repeat_count, 0, 0, "test");
}

// A root repeat N001 of `iterations` iterations (two unless told), each one
// sequence N002 holding the atom N003; device 3.
inline TreeInput worked_example(std::uint32_t iterations = 2) {
  TreeInput in;
  StructuralOccurrenceGraph& g = in.graph;
  const StructuralNodeDefId repeat = add_def(g, StructuralNodeKind::repeat, iterations);
  const StructuralNodeDefId sequence = add_def(g, StructuralNodeKind::sequence);
  const StructuralNodeDefId atom = add_def(g, StructuralNodeKind::atom);
  const StructuralNodeOccurrenceId root = g.add_covered_occurrence(repeat, kNoParent, 0, 0, iterations, 0);
  for (std::uint32_t i = 0; i < iterations; ++i) {
    const StructuralNodeOccurrenceId body = g.add_covered_occurrence(sequence, root, i + 1, i, i + 1, i + 1);
    g.add_covered_occurrence(atom, body, 1, i, i + 1, 0);
  }
  in.tokens = device_tokens(std::string(iterations, 'A'), 3);
  return in;
}

// A root repeat of three iterations, each the atoms N002 (slot 1) and N003
// (slot 2); device 1.
inline TreeInput repeat_over_two_slots() {
  TreeInput in;
  StructuralOccurrenceGraph& g = in.graph;
  const StructuralNodeDefId repeat = add_def(g, StructuralNodeKind::repeat, 3);
  const StructuralNodeDefId a = add_def(g, StructuralNodeKind::atom);
  const StructuralNodeDefId b = add_def(g, StructuralNodeKind::atom);
  const StructuralNodeOccurrenceId root = g.add_covered_occurrence(repeat, kNoParent, 0, 0, 6, 0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    g.add_covered_occurrence(a, root, 2 * i + 1, 2 * i, 2 * i + 1, i + 1);
    g.add_covered_occurrence(b, root, 2 * i + 2, 2 * i + 1, 2 * i + 2, i + 1);
  }
  in.tokens = device_tokens("ABABAB", 1);
  return in;
}

}  // namespace quillmoth::testing
