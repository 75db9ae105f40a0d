/*
 * Exercises StructuralOccurrenceGraph: the adders that hand out dense definition and occurrence
 * ids with their parent edges, per-definition indices, cached counts and coverage rows; the
 * range-checked lookups; and validate, which takes the token count and throws the message of the
 * first broken invariant. Every validation case starts from the five-occurrence graph of
 * small_graph and breaks one thing, so where an edit breaks several rules the expected message
 * also shows which rule validate checks first. A last test shows what validate does not require:
 * token-ordered insertion, dense sibling orders, a filled count cache, or any tokens at all.
 */
#include "structure/occurrence_graph.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter_tokens;
using testing::message_of;

// Root [0, 3) over a repeat [0, 2) of two atom iterations and an atom [2, 3).
StructuralOccurrenceGraph small_graph() {
  StructuralOccurrenceGraph graph;
  const auto root_def = graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
  const auto rep_def = graph.add_node_def(StructuralNodeKind::repeat, "Rep x2", "", {}, 2, 1, 1, "run");
  const auto body_def = graph.add_atom_def("A", "exec", SymbolId{0}, 2, 1, "body");
  const auto atom_def = graph.add_atom_def("B", "exec", SymbolId{1}, 1, 0, "atom");
  // After the parent come the local order, then the token span as begin and end, then a last value
  // that the two body occurrences below set to 1 and 2; the root has no parent and order 0.
  const auto root = graph.add_covered_occurrence(root_def, {}, 0, 0, 3, 0);
  const auto rep = graph.add_covered_occurrence(rep_def, root, 1, 0, 2, 0);
  graph.add_covered_occurrence(body_def, rep, 1, 0, 1, 1);
  graph.add_covered_occurrence(body_def, rep, 2, 1, 2, 2);
  graph.add_covered_occurrence(atom_def, root, 2, 2, 3, 0);
  return graph;
}

TEST(OccurrenceGraph, AddersKeepIdsEdgesAndCounts) {
  const StructuralOccurrenceGraph graph = small_graph();
  EXPECT_NO_THROW(graph.validate(3));
  EXPECT_EQ(graph.node_defs[0].key_text, "N001");
  EXPECT_EQ(graph.node_defs[2].def_index, 2u);
  ASSERT_EQ(graph.edges.size(), 4u);  // none for the root
  // Edges are appended one per non-root occurrence in creation order, so edge 2 belongs to
  // occurrence 3, the second body occurrence, whose parent is the repeat and whose order is 2.
  EXPECT_EQ(graph.edges[2].parent_occurrence_id, StructuralNodeOccurrenceId{1});
  EXPECT_EQ(graph.edges[2].local_order, 2u);
  // Occurrence 3 is the second occurrence of definition 2, so its per-definition index is 1;
  // indices start at 0.
  EXPECT_EQ(graph.occurrences[3].def_occurrence_index, 1u);
  EXPECT_EQ(graph.occurrence_count(StructuralNodeDefId{2}), 2u);
  // A default-constructed definition id gets a count of zero rather than an exception.
  EXPECT_EQ(graph.occurrence_count(StructuralNodeDefId{}), 0u);
  // Coverage kind is 1 for the atom occurrence and 0 for the repeat; validate later ties the kind
  // to the node kind.
  EXPECT_EQ(graph.coverage_rows[2].coverage_kind, 1u);
  EXPECT_EQ(graph.coverage_rows[1].coverage_kind, 0u);
  // Key text is the id plus one, padded to three digits: 998 gives N999, and 999 widens to N1000.
  EXPECT_EQ(node_def_key_text(StructuralNodeDefId{998}), "N999");
  EXPECT_EQ(node_def_key_text(StructuralNodeDefId{999}), "N1000");

  StructuralOccurrenceGraph uncounted = small_graph();
  uncounted.occurrence_counts.clear();
  // With the cache cleared the count is still 2, and the next occurrence of definition 2 still
  // gets index 2, so neither result rests on the cache.
  EXPECT_EQ(uncounted.occurrence_count(StructuralNodeDefId{2}), 2u);
  // The returned id is the next dense one, 5, after the five occurrences of small_graph.
  EXPECT_EQ(uncounted.add_occurrence(StructuralNodeDefId{2}, {}, 0, 0, 0, 0), StructuralNodeOccurrenceId{5});
  EXPECT_EQ(uncounted.occurrences[5].def_occurrence_index, 2u);
}

TEST(OccurrenceGraph, LookupsAndAdderFailures) {
  StructuralOccurrenceGraph graph = small_graph();
  EXPECT_EQ(message_of([&] { graph.occurrence(StructuralNodeOccurrenceId{}); }),
            "StructuralNodeOccurrenceId out of range");
  // Four definitions exist, ids 0 to 3, so id 4 fails; the next line shows the error is a
  // std::out_of_range.
  EXPECT_EQ(message_of([&] { graph.node_def(StructuralNodeDefId{4}); }), "StructuralNodeDefId out of range");
  EXPECT_THROW(graph.node_def(StructuralNodeDefId{4}), std::out_of_range);
  // The definition is checked before anything is appended.
  EXPECT_EQ(message_of([&] { graph.add_occurrence(StructuralNodeDefId{}, {}, 0, 0, 0, 0); }),
            "occurrence references bad node def");

  // Labels come from the first token of the symbol, whatever later ones say.
  std::vector<StructuralProjectionToken> tokens = letter_tokens("ABA");
  // Only the second A carries a different kind text, so the label and the exec category must come
  // from the first A.
  tokens[2].anchor_kind_text = "collective";
  const FirstTokenOfSymbol first(tokens);
  const StructuralNodeDefId atom =
      add_atom_def_for_symbol(graph, first, testing::letter('A'), 3, 1, "grammar_state_repeat_body_atom");
  EXPECT_EQ(graph.node_def(atom).label, "A");
  EXPECT_EQ(graph.node_def(atom).category, "exec");
  EXPECT_EQ(graph.node_def(atom).kind, StructuralNodeKind::atom);
  // A symbol absent from the token stream cannot yield a definition.
  EXPECT_EQ(message_of([&] { add_atom_def_for_symbol(graph, first, testing::letter('Z'), 1, 0, "x"); }),
            "grammar references a missing token symbol");
}

TEST(OccurrenceGraphValidation, ReportsTheFirstBrokenInvariant) {
  using Edit = std::function<void(StructuralOccurrenceGraph&)>;
  // Each case names a breakage, an edit applied to a fresh small_graph, the message validate must
  // throw, and the token count given to validate, 3 unless a case needs another.
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
    std::uint32_t tokens = 3;
  };
  // Traces of a few: the repeat span not divisible keeps [0, 2) but asks for 3 iterations; the
  // atom with children turns the repeat into an atom owning two tokens and two children; no root
  // makes the root its own parent, leaving zero roots instead of one; the parent beyond the list
  // surfaces the occurrence lookup's own message.
  const Case cases[] = {
      {"no definitions", [](auto& g) { g = {}; }, "structural occurrence graph has no node defs"},
      {"no occurrences",
       [](auto& g) {
         g = {};
         // One definition with no occurrence passes the definition checks and fails on the empty
         // occurrence list.
         g.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
       },
       "structural occurrence graph has no occurrences"},
      {"definition id out of place", [](auto& g) { g.node_defs[1].node_def_id = StructuralNodeDefId{7}; },
       "structural node definitions must use dense ordered ids"},
      {"repeat of zero", [](auto& g) { g.node_defs[1].repeat_count = 0; },
       "structural repeat definition has zero repeat count"},
      {"occurrence id out of place", [](auto& g) { g.occurrences[2].occurrence_id = StructuralNodeOccurrenceId{9}; },
       "structural occurrences must use dense ordered ids"},
      {"occurrence of a missing definition", [](auto& g) { g.occurrences[4].node_def_id = StructuralNodeDefId{9}; },
       "occurrence node_def_id out of range"},
      {"span past the tokens", [](auto& g) { g.occurrences[4].token_end = 4; }, "occurrence span out of range"},
      {"reversed span", [](auto& g) { g.occurrences[4].token_begin = 3; g.occurrences[4].token_end = 2; },
       "occurrence span out of range"},
      {"parent beyond the list",
       [](auto& g) { g.occurrences[4].parent_occurrence_id = StructuralNodeOccurrenceId{40}; },
       "StructuralNodeOccurrenceId out of range"},
      {"child outside its parent", [](auto& g) { g.occurrences[2].token_begin = 2; g.occurrences[2].token_end = 3; },
       "child span outside parent"},
      {"two roots", [](auto& g) { g.occurrences[4].parent_occurrence_id = {}; },
       "structural occurrence graph must have exactly one root"},
      {"no root", [](auto& g) { g.occurrences[0].parent_occurrence_id = StructuralNodeOccurrenceId{0}; },
       "structural occurrence graph must have exactly one root"},
      {"definition without occurrence",
       [](auto& g) { g.add_atom_def("C", "exec", SymbolId{2}, 1, 0, "atom"); },
       "structural node definition has no realized occurrence"},
      {"repeated per-definition index", [](auto& g) { g.occurrences[3].def_occurrence_index = 0; },
       "structural per-definition occurrence indices are not dense"},
      {"stale cached count", [](auto& g) { g.occurrence_counts[2] = 5; },
       "structural cached occurrence count disagrees with occurrences"},
      {"root short of the tokens", [](auto&) {}, "structural occurrence root does not cover all tokens", 4},
      {"edge to another parent", [](auto& g) { g.edges[1].parent_occurrence_id = StructuralNodeOccurrenceId{0}; },
       "edge disagrees with child parent id"},
      {"edge of another order", [](auto& g) { g.edges[1].local_order = 7; }, "edge disagrees with child local order"},
      {"two siblings at one order",
       [](auto& g) {
         // Occurrence 4 and its edge move to order 1 together, so edge and child still agree and
         // only the clash with the repeat, also at order 1, remains.
         g.occurrences[4].local_order = 1;
         g.edges[3].local_order = 1;
       },
       "duplicate sibling edge order"},
      {"missing parent edge", [](auto& g) { g.edges.pop_back(); },
       "structural occurrence does not have exactly one parent edge"},
      {"atom with children", [](auto& g) { g.node_defs[1].kind = StructuralNodeKind::atom; },
       "structural atom must own exactly one token and no children"},
      {"repeat span not divisible", [](auto& g) { g.node_defs[1].repeat_count = 3; },
       "structural repeat span is not divisible by repeat count"},
      {"children leave a gap",
       [](auto& g) {
         // Shrinking the first body occurrence to [0, 0) leaves [0, 1) of the repeat uncovered;
         // its coverage row shrinks with it so the coverage span check agrees.
         g.occurrences[2].token_end = 0;
         g.coverage_rows[2].token_end = 0;
         // Making the body a sequence keeps the atom rule of exactly one token from firing first;
         // the coverage kind, still 1, now disagrees too, so tiling is checked before coverage
         // kind.
         g.node_defs[2].kind = StructuralNodeKind::sequence;
       },
       "structural children do not exactly tile parent span"},
      {"coverage of a missing occurrence", [](auto& g) { g.coverage_rows[0].occurrence_id = {}; },
       "coverage occurrence id out of range"},
      {"coverage past the tokens", [](auto& g) { g.coverage_rows[0].token_end = 9; }, "coverage span out of range"},
      {"coverage of another span", [](auto& g) { g.coverage_rows[1].token_end = 1; },
       "coverage span disagrees with occurrence"},
      {"atom coverage on a sequence", [](auto& g) { g.coverage_rows[0].coverage_kind = 1; },
       "coverage kind disagrees with node kind"},
      {"two coverage rows", [](auto& g) { g.coverage_rows.push_back(g.coverage_rows[0]); },
       "structural occurrence must have exactly one coverage row"},
      {"no coverage rows", [](auto& g) { g.coverage_rows.clear(); },
       "structural occurrence must have exactly one coverage row"},
  };
  // Each case gets its own fresh graph so edits never stack, and c.what labels a failed
  // expectation.
  for (const Case& c : cases) {
    StructuralOccurrenceGraph graph = small_graph();
    c.edit(graph);
    EXPECT_EQ(message_of([&] { graph.validate(c.tokens); }), c.message) << c.what;
  }
}

TEST(OccurrenceGraphValidation, AcceptsWhatItDoesNotDemand) {
  // Children added out of token order, sparse sibling orders, an empty cache.
  StructuralOccurrenceGraph graph;
  const auto root_def = graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
  const auto atom = graph.add_atom_def("A", "exec", SymbolId{0}, 1, 0, "atom");
  const auto root = graph.add_covered_occurrence(root_def, {}, 0, 0, 2, 0);
  // Orders 9 and 4 are neither dense nor in insertion order, and the child over [1, 2) is added
  // first; validate accepts this, while building Positions demands dense orders.
  graph.add_covered_occurrence(atom, root, 9, 1, 2, 0);
  graph.add_covered_occurrence(atom, root, 4, 0, 1, 0);
  // An empty cache passes, whereas a present but stale one fails in the cases above.
  graph.occurrence_counts.clear();
  EXPECT_NO_THROW(graph.validate(2));

  StructuralOccurrenceGraph empty;
  const auto only = empty.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
  // With no tokens, a root over [0, 0) covers the whole range.
  empty.add_covered_occurrence(only, {}, 0, 0, 0, 0);
  EXPECT_NO_THROW(empty.validate(0));
  EXPECT_EQ(message_of([&] { empty.validate(1); }), "structural occurrence root does not cover all tokens");
}

}  // namespace
}  // namespace quillmoth
