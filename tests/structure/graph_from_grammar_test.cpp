/*
 * Builds structural occurrence graphs from hand-written grammars and checks them through their
 * shape_of text. HandGrammar fills a GrammarState directly: macro appends a definition whose
 * symbol is 100 plus its index, and node lays final-sequence nodes side by side over consecutive
 * token spans. finish must come last; it sets the live count and rebuilds chunks. The tests cover
 * folding of equal runs, expansion by macro level, partitions, fallback to the token-only graph,
 * the errors for grammars that do not spell the tokens, and template lengths and matching at great
 * nesting depth.
 */
#include "structure/graph_from_grammar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "grammar/grammar_snapshot.hpp"
#include "structure/grammar_templates.hpp"
#include "structure/structural_positions.hpp"
#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter;
using testing::letter_tokens;
using testing::message_of;
using testing::shape_of;

// A finished grammar written by hand: macros get the symbols 100, 101, ...
// (above every letter), and the final sequence lays its nodes side by side
// from token 0, each over the span its length gives.
class HandGrammar {
 public:
  // A grammar starts as done, so it is used unless a test changes the stage.
  HandGrammar() { state.stage = GrammarStage::done; }

  SymbolId macro(MacroLevel level, std::vector<SymbolId> rhs, std::string name = "") {
    GrammarMacroDef def;
    // The id is the current count, so ids run 0, 1, 2 in call order and the first macro's symbol
    // is 100.
    def.macro_def_id = static_cast<std::uint32_t>(state.macro_defs->size());
    def.symbol = SymbolId{100 + def.macro_def_id};
    def.level = level;
    def.rhs = std::move(rhs);
    // Counts rhs symbols, not expanded tokens: a macro over pair, pair, pair has length 3 though
    // it spans 6 tokens.
    def.definition_len = def.rhs.size();
    def.name = std::move(name);
    // edit() gives write access to the shared definition list.
    state.macro_defs.edit().push_back(def);
    return def.symbol;
  }

  // Appends a final-sequence node covering the next `length` tokens.
  HandGrammar& node(SymbolId symbol, std::uint64_t length) {
    GrammarNode node;
    node.symbol = symbol;
    // A letter has no defining macro and keeps the default macro_def_id. If two macros share a
    // symbol, the last one wins.
    for (const GrammarMacroDef& def : *state.macro_defs) {
      if (def.symbol == symbol) node.macro_def_id = def.macro_def_id;
    }
    // Spans are consecutive: after node(pair, 2) and node(unit, 9), the next node starts at token
    // 11.
    node.source_begin = static_cast<std::uint32_t>(next_);
    node.source_end = static_cast<std::uint32_t>(next_ + length);
    next_ += length;
    state.nodes.push_back(node);
    return *this;
  }

  // One node per letter of the text.
  HandGrammar& letters(const std::string& text) {
    for (const char c : text) node(letter(c), 1);
    return *this;
  }

  HandGrammar& partitions(std::vector<std::uint64_t> numbers) {
    state.segment_of_position = SharedValue(std::move(numbers));
    return *this;
  }

  // This is called after every node is added; the build reads the returned state only after the
  // count and the chunks are set.
  const GrammarState& finish() {
    state.live_node_count = state.nodes.size();
    rebuild_grammar_chunks(state, 0);
    return state;
  }

  GrammarState state;

 private:
  std::uint64_t next_ = 0;
};

// Folding on, with at least two equal adjacent nodes needed to form a run.
constexpr StructuralOccurrenceBuildConfig kFold{true, 2};

StructuralOccurrenceGraph build(const std::string& letters, HandGrammar& grammar,
                                StructuralOccurrenceBuildConfig config = kFold) {
  return build_occurrence_graph_from_grammar(letter_tokens(letters), grammar.finish(), config);
}

TEST(GraphFromGrammar, RunsOfEqualNodesFoldIntoRepeatsSharingOneExpansion) {
  HandGrammar grammar;
  // A grammar with no macro falls back to the token graph, so this unused macro keeps the build on
  // the grammar path.
  grammar.macro(MacroLevel::RP, {letter('X')});  // one macro, so the grammar is used
  grammar.letters("AAAB");
  // The three As share definition N003 inside Rep x3 and carry #1, #2 and #3, while B stays the
  // root's second child at @2.
  EXPECT_EQ(shape_of(build("AAAB", grammar)),
            "Seq[0,4)#0@0 N001 grammar_state_root\n"
            "  Rep x3[0,3)#0@1 N002 grammar_state_adjacent_symbol_run\n"
            "    A[0,1)#1@1 N003 grammar_state_repeat_body_atom\n"
            "    A[1,2)#2@2 N003 grammar_state_repeat_body_atom\n"
            "    A[2,3)#3@3 N003 grammar_state_repeat_body_atom\n"
            "  B[3,4)#0@2 N004 grammar_state_repeat_body_atom\n");

  HandGrammar unfolded;
  unfolded.macro(MacroLevel::RP, {letter('X')});
  unfolded.letters("AAAB");
  // With a minimum run of 4, three As fall short, so each A gets its own definition.
  EXPECT_EQ(shape_of(build("AAAB", unfolded, {true, 4})),
            "Seq[0,4)#0@0 N001 grammar_state_root\n"
            "  A[0,1)#0@1 N002 grammar_state_repeat_body_atom\n"
            "  A[1,2)#0@2 N003 grammar_state_repeat_body_atom\n"
            "  A[2,3)#0@3 N004 grammar_state_repeat_body_atom\n"
            "  B[3,4)#0@4 N005 grammar_state_repeat_body_atom\n");
}

TEST(GraphFromGrammar, ExpandsNestedMacrosByLevel) {
  // pair = RP(A, B); loop = LP(pair x3); unit = semantic(C, loop, D, D) named
  // "ReplayUnit T1"; mixed = LP(C, D) stays transparent like an RP.
  HandGrammar grammar;
  const SymbolId pair = grammar.macro(MacroLevel::RP, {letter('A'), letter('B')});
  const SymbolId loop = grammar.macro(MacroLevel::LP, {pair, pair, pair});
  const SymbolId unit = grammar.macro(MacroLevel::semantic, {letter('C'), loop, letter('D'), letter('D')}, "ReplayUnit T1");
  const SymbolId mixed = grammar.macro(MacroLevel::LP, {letter('C'), letter('D')});
  // Node lengths are expanded lengths: pair is 2, unit is C + 3 × 2 + D + D = 9 and mixed is 2, 13
  // tokens in all.
  grammar.node(pair, 2).node(unit, 9).node(mixed, 2);
  const StructuralOccurrenceGraph graph = build("ABCABABABDDCD", grammar);
  // The RP pair and the LP of plain atoms expand in line. The semantic macro becomes its own node
  // under its name; within it the LP of three pairs becomes Rep x3 and the two Ds fold into Rep
  // x2.
  EXPECT_EQ(shape_of(graph),
            "Seq[0,13)#0@0 N001 grammar_state_root\n"
            "  A[0,1)#0@1 N002 grammar_state_repeat_body_atom\n"
            "  B[1,2)#0@2 N003 grammar_state_repeat_body_atom\n"
            "  ReplayUnit T1[2,11)#0@3 N004 grammar_state_semantic_unit\n"
            "    C[2,3)#0@1 N005 grammar_state_repeat_body_atom\n"
            "    Rep x3[3,9)#0@2 N006 grammar_state_repeat_body_macro_run\n"
            "      A[3,4)#1@1 N007 grammar_state_repeat_body_atom\n"
            "      B[4,5)#1@2 N008 grammar_state_repeat_body_atom\n"
            "      A[5,6)#2@3 N007 grammar_state_repeat_body_atom\n"
            "      B[6,7)#2@4 N008 grammar_state_repeat_body_atom\n"
            "      A[7,8)#3@5 N007 grammar_state_repeat_body_atom\n"
            "      B[8,9)#3@6 N008 grammar_state_repeat_body_atom\n"
            "    Rep x2[9,11)#0@3 N009 grammar_state_semantic_unit_run\n"
            "      D[9,10)#1@1 N010 grammar_state_repeat_body_atom\n"
            "      D[10,11)#2@2 N010 grammar_state_repeat_body_atom\n"
            "  C[11,12)#0@4 N011 grammar_state_repeat_body_atom\n"
            "  D[12,13)#0@5 N012 grammar_state_repeat_body_atom\n");
  // Definition ids start at 0 for the root, so id 3 is N004, the semantic unit.
  const StructuralNodeDef& unit_def = graph.node_def(StructuralNodeDefId{3});
  EXPECT_EQ(unit_def.category, "graph_unit");
  EXPECT_EQ(unit_def.symbol, unit);
  // Definitions N006 and N009, the two runs, and N010, the D inside the second run, all have
  // repeat depth 1.
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{5}).repeat_depth, 1);
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{8}).repeat_depth, 1);
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{9}).repeat_depth, 1);
  // Every occurrence of one definition has one shape, so Positions follow.
  EXPECT_NO_THROW(build_structural_positions(graph, 13));

  HandGrammar unnamed;
  const SymbolId anonymous = unnamed.macro(MacroLevel::semantic, {letter('A')});
  unnamed.node(anonymous, 1);
  // An unnamed semantic macro is labelled SemanticUnit.
  EXPECT_EQ(build("A", unnamed).node_def(StructuralNodeDefId{1}).label, "SemanticUnit");
}

TEST(GraphFromGrammar, RunsOfMacroNodesLayOneTemplatePerIteration) {
  HandGrammar grammar;
  const SymbolId body = grammar.macro(MacroLevel::semantic, {letter('A'), letter('B')}, "step");
  // Two adjacent nodes of one semantic macro fold into a run. Each iteration holds a whole "step"
  // subtree built from the same definitions, N003 to N005.
  grammar.node(body, 2).node(body, 2).node(letter('C'), 1);
  const StructuralOccurrenceGraph graph = build("ABABC", grammar);
  EXPECT_EQ(shape_of(graph),
            "Seq[0,5)#0@0 N001 grammar_state_root\n"
            "  Rep x2[0,4)#0@1 N002 grammar_state_adjacent_symbol_run\n"
            "    step[0,2)#1@1 N003 grammar_state_semantic_unit\n"
            "      A[0,1)#1@1 N004 grammar_state_repeat_body_atom\n"
            "      B[1,2)#1@2 N005 grammar_state_repeat_body_atom\n"
            "    step[2,4)#2@2 N003 grammar_state_semantic_unit\n"
            "      A[2,3)#2@1 N004 grammar_state_repeat_body_atom\n"
            "      B[3,4)#2@2 N005 grammar_state_repeat_body_atom\n"
            "  C[4,5)#0@2 N006 grammar_state_repeat_body_atom\n");
}

TEST(GraphFromGrammar, PartitionsBoundRunsAndShareMacroNodes) {
  HandGrammar grammar;
  const SymbolId pair = grammar.macro(MacroLevel::RP, {letter('A'), letter('B')});
  // One segment number per token: the pairs lie in segments 1 and 2, and the Cs in 3 and 4.
  grammar.node(pair, 2).node(pair, 2).letters("CC").partitions({1, 1, 2, 2, 3, 4});
  const StructuralOccurrenceGraph graph = build("ABABCC", grammar);
  // The two pair nodes lie in different partitions and so do the two Cs:
  // nothing folds, and both pairs are occurrences of one "Macro" definition.
  EXPECT_EQ(shape_of(graph),
            "Seq[0,6)#0@0 N001 grammar_state_root\n"
            "  Macro[0,2)#0@1 N004 partition_bounded_macro\n"
            "    A[0,1)#0@1 N002 grammar_state_repeat_body_atom\n"
            "    B[1,2)#0@2 N003 grammar_state_repeat_body_atom\n"
            "  Macro[2,4)#0@2 N004 partition_bounded_macro\n"
            "    A[2,3)#0@1 N002 grammar_state_repeat_body_atom\n"
            "    B[3,4)#0@2 N003 grammar_state_repeat_body_atom\n"
            "  C[4,5)#0@3 N005 grammar_state_repeat_body_atom\n"
            "  C[5,6)#0@4 N006 grammar_state_repeat_body_atom\n");
  // The second Macro node is the second occurrence of its shared definition.
  EXPECT_EQ(graph.occurrences[4].def_occurrence_index, 1u);
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{3}).category, "partition_macro");
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{3}).symbol, pair);

  HandGrammar same_partition;
  same_partition.macro(MacroLevel::RP, {letter('X')});
  // With both Cs in one segment, the run folds again.
  same_partition.letters("CC").partitions({5, 5});
  EXPECT_EQ(build("CC", same_partition).node_def(StructuralNodeDefId{1}).label, "Rep x2");
}

TEST(GraphFromGrammar, FallsBackToTheFlatGraph) {
  const std::vector<StructuralProjectionToken> tokens = letter_tokens("AAB");
  // The two token-only reference graphs, one folded and one flat.
  const std::string folded = shape_of(build_occurrence_graph_from_tokens(tokens, {true, 2}));
  const std::string flat = shape_of(build_occurrence_graph_from_tokens(tokens, {false, 2}));
  struct Case {
    const char* what;
    void (*setup)(HandGrammar&);
    const std::string& expected;
  };
  // An unfinished grammar, or one with no macro, yields the folded token graph. When partitions
  // are set, the flat one is expected instead.
  const Case cases[] = {
      {"not done",
       [](HandGrammar& g) {
         g.macro(MacroLevel::RP, {letter('A'), letter('A')});
         g.letters("AAB");
         g.state.stage = GrammarStage::error;
       },
       folded},
      {"no macro", [](HandGrammar& g) { g.letters("AAB"); }, folded},
      {"partitioned, not done",
       [](HandGrammar& g) {
         g.macro(MacroLevel::RP, {letter('A'), letter('A')});
         g.letters("AAB").partitions({1, 1, 1});
         g.state.stage = GrammarStage::pair_grammar;
       },
       flat},
      {"partitioned, no macro", [](HandGrammar& g) { g.letters("AAB").partitions({1, 1, 1}); }, flat},
  };
  for (const Case& c : cases) {
    HandGrammar grammar;
    c.setup(grammar);
    EXPECT_EQ(shape_of(build_occurrence_graph_from_grammar(tokens, grammar.finish(), kFold)), c.expected) << c.what;
  }
  HandGrammar empty;
  empty.macro(MacroLevel::RP, {letter('A'), letter('A')});
  // finish is skipped, so live_node_count stays zero and the grammar counts as empty.
  empty.state.stage = GrammarStage::done;  // and no live node
  EXPECT_EQ(shape_of(build_occurrence_graph_from_grammar(tokens, empty.state, kFold)), folded);
}

TEST(GraphFromGrammar, RefusesGrammarsThatDoNotSpellTheTokens) {
  struct Case {
    const char* what;
    const char* letters;
    void (*setup)(HandGrammar&);
    const char* message;
    std::uint32_t min_run_length = 2;
  };
  const Case cases[] = {
      {"zero minimum run", "A", [](HandGrammar& g) { g.letters("A"); },
       "StructuralOccurrenceBuildConfig min_run_length is zero", 0},
      {"span past the tokens", "AB",
       [](HandGrammar& g) {
         g.macro(MacroLevel::RP, {letter('A'), letter('B')});
         // B's node claims two tokens, but only one remains.
         g.node(letter('A'), 1).node(letter('B'), 2);
       },
       "grammar node source span is out of range"},
      {"node shorter than its macro", "ABC",
       [](HandGrammar& g) {
         const SymbolId pair = g.macro(MacroLevel::RP, {letter('A'), letter('B')});
         // pair expands to 2 tokens, but its node spans 3.
         g.node(pair, 3);
       },
       "grammar template span length mismatch"},
      {"atom on another token", "AC",
       [](HandGrammar& g) {
         const SymbolId pair = g.macro(MacroLevel::RP, {letter('A'), letter('B')});
         // The template's B does not occur among the tokens at all.
         g.node(pair, 2);
       },
       "grammar references a missing token symbol"},
      {"atom on another token that exists", "ACB",
       [](HandGrammar& g) {
         const SymbolId pair = g.macro(MacroLevel::RP, {letter('A'), letter('B')});
         // B does occur among the tokens, but not at the position the template puts it.
         g.node(pair, 2).node(letter('B'), 1);
       },
       "grammar template atom does not match token"},
      {"cycle", "AB",
       [](HandGrammar& g) {
         // Macro 100 reads 101 and macro 101 reads 100, so expansion never ends.
         g.macro(MacroLevel::RP, {SymbolId{101}, letter('A')});
         const SymbolId back = g.macro(MacroLevel::RP, {SymbolId{100}});
         g.node(back, 2);
       },
       "grammar macro expansion cycle"},
      {"run longer than its nodes", "AAA",
       [](HandGrammar& g) {
         const SymbolId pair = g.macro(MacroLevel::RP, {letter('A'), letter('A')});
         // The two adjacent pair nodes form a run, but the first claims one token though pair is
         // two long.
         g.node(pair, 1).node(pair, 2);
       },
       "grammar symbol run span length mismatch"},
      {"macro without symbol", "A",
       [](HandGrammar& g) {
         g.macro(MacroLevel::RP, {letter('A')});
         // Clears the symbol after creation, which node() cannot do.
         g.state.macro_defs.edit()[0].symbol = SymbolId{};
         g.letters("A");
       },
       "grammar macro has invalid symbol"},
      {"two macros of one symbol", "A",
       [](HandGrammar& g) {
         g.macro(MacroLevel::RP, {letter('A')});
         g.macro(MacroLevel::RP, {letter('A')});
         // The second macro gets the first one's symbol.
         g.state.macro_defs.edit()[1].symbol = SymbolId{100};
         g.letters("A");
       },
       "duplicate grammar macro symbol"},
      {"launch activity token", "G", [](HandGrammar& g) { g.letters("G"); },
       "graph launch/activity metadata cannot become a structural anchor"},
  };
  for (const Case& c : cases) {
    HandGrammar grammar;
    c.setup(grammar);
    std::vector<StructuralProjectionToken> tokens = letter_tokens(c.letters);
    for (StructuralProjectionToken& token : tokens) {
      // G tokens are marked as graph launch activity, which the build refuses to use as an anchor.
      if (token.symbol_text == "G") token.anchor_kind = AnchorKind::graph_launch_activity;
    }
    // Each case's minimum run, 2 unless the case sets another.
    const StructuralOccurrenceBuildConfig config{true, c.min_run_length};
    EXPECT_EQ(message_of([&] { build_occurrence_graph_from_grammar(tokens, grammar.finish(), config); }), c.message)
        << c.what;
  }
}

TEST(GrammarTemplates, TransparentTemplatesNumberTheirPartsInLine) {
  HandGrammar grammar;
  const SymbolId inner = grammar.macro(MacroLevel::RP, {letter('B'), letter('C')});
  const SymbolId outer = grammar.macro(MacroLevel::RP, {letter('A'), inner});
  grammar.node(outer, 3);
  const GrammarSnapshot snapshot = build_grammar_snapshot(grammar.finish());
  const std::vector<StructuralProjectionToken> tokens = letter_tokens("ABC");
  // inner is 2 tokens long and outer, A plus inner, is 3. A letter is 1.
  GrammarExpansionContext context(tokens, snapshot);
  EXPECT_EQ(context.expanded_symbol_length(outer), 3u);
  EXPECT_EQ(context.expanded_symbol_length(letter('A')), 1u);

  StructuralOccurrenceGraph graph;
  const auto root_def = graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", {}, 0, 0, 0, "root");
  // A root occurrence over tokens 0 to 3 for the template to be matched under.
  const auto root = graph.add_covered_occurrence(root_def, {}, 0, 0, 3, 0);
  // Expanding the RP outer gives a transparent root, whose parts are placed directly under the
  // parent occurrence.
  const GrammarTemplate shape = expand_grammar_macros(context, graph, outer, 1, 0);
  EXPECT_TRUE(shape.root().transparent);
  // Matching starts at local order 5 and returns 8, the next free order after A, B and C are
  // placed at 5, 6 and 7.
  EXPECT_EQ(match_grammar_template(graph, context, shape, root, 5, 0, 3, 0), 8u);
  EXPECT_EQ(graph.occurrences[1].local_order, 5u);
  EXPECT_EQ(graph.occurrences[3].local_order, 7u);
  // A span of 2 tokens cannot hold the 3-token template.
  EXPECT_EQ(message_of([&] { match_grammar_template(graph, context, shape, root, 9, 0, 2, 0); }),
            "grammar template span length mismatch");

  const GrammarTemplate atom = expand_grammar_macros(context, graph, letter('A'), 1, 0);
  EXPECT_EQ(message_of([&] { match_grammar_template(graph, context, atom, root, 9, 0, 2, 0); }),
            "grammar template span length mismatch");
  // The span has the right length of 1, but it starts past the last of the three tokens.
  EXPECT_EQ(message_of([&] { match_grammar_template(graph, context, atom, root, 9, 3, 4, 0); }),
            "grammar template atom span is out of range");
}

TEST(GrammarTemplates, CyclesFailAsSoonAsALengthIsAsked) {
  HandGrammar grammar;
  // a and b each expand only to the other.
  const SymbolId a = grammar.macro(MacroLevel::RP, {SymbolId{101}});
  const SymbolId b = grammar.macro(MacroLevel::RP, {SymbolId{100}});
  const SymbolId twice = grammar.macro(MacroLevel::RP, {letter('A'), letter('A')});
  grammar.letters("A");
  const GrammarSnapshot snapshot = build_grammar_snapshot(grammar.finish());
  const std::vector<StructuralProjectionToken> tokens = letter_tokens("A");
  GrammarExpansionContext context(tokens, snapshot);
  EXPECT_EQ(context.expanded_symbol_length(twice), 2u);  // a symbol twice in one body is no cycle
  // The cycle is caught when a length is first asked for, not when the snapshot is built.
  EXPECT_EQ(message_of([&] { context.expanded_symbol_length(a); }), "grammar macro expansion cycle");
  EXPECT_EQ(message_of([&] { context.expanded_symbol_length(b); }), "grammar macro expansion cycle");
}

TEST(GrammarTemplates, NestingAsDeepAsTheGrammarGoesNeedsNoCallDepth) {
  // chain_k = semantic(chain_{k-1}, A) nests k sequences, and rp_k =
  // RP(rp_{k-1}, A) nests k transparent templates, over B A A ... A.
  constexpr std::uint32_t kDepth = 20000;
  const std::string letters = "B" + std::string(kDepth, 'A');
  HandGrammar semantic;
  SymbolId chain = letter('B');
  // Each step wraps the previous symbol, so chain_k covers B plus k As and the final node spans
  // kDepth + 1 tokens.
  for (std::uint32_t k = 0; k < kDepth; ++k) chain = semantic.macro(MacroLevel::semantic, {chain, letter('A')});
  semantic.node(chain, kDepth + 1);
  const StructuralOccurrenceGraph nested = build(letters, semantic);
  // Each of the kDepth sequences adds itself and one A. The root and the innermost B add 2 more.
  EXPECT_EQ(nested.occurrences.size(), 2u * kDepth + 2);
  std::int32_t deepest = 0;
  for (const StructuralNodeDef& def : nested.node_defs) deepest = std::max(deepest, def.depth);
  EXPECT_EQ(deepest, static_cast<std::int32_t>(kDepth + 1));
  const StructuralPositions positions = build_structural_positions(nested, kDepth + 1);
  EXPECT_EQ(positions.members.size(), 3u * kDepth + 2);

  HandGrammar pairs;
  SymbolId rp = letter('B');
  for (std::uint32_t k = 0; k < kDepth; ++k) rp = pairs.macro(MacroLevel::RP, {rp, letter('A')});
  pairs.node(rp, kDepth + 1);
  const StructuralOccurrenceGraph flat = build(letters, pairs);
  // Transparent RP templates add no occurrences of their own: only the root, B and the kDepth As,
  // kDepth + 2 in all.
  EXPECT_EQ(flat.occurrences.size(), kDepth + 2u);
  // All atoms lie in one line under the root, with B at order 1, so the last A is at kDepth + 1.
  EXPECT_EQ(flat.occurrences.back().local_order, kDepth + 1);
}

}  // namespace
}  // namespace quillmoth
