/*
 * Tests how build_occurrence_graph_from_templates replays a macro grammar over a token stream.
 * Consecutive references to one macro fold into a repeat node. Short runs and lone references are
 * inlined as atoms. A grammar whose expansion does not spell the tokens exactly is refused by a
 * throw. If the tiling result says the tiling is not exact, no graph is built at all. The helpers
 * below build final-sequence entries and a grammar with a single two-letter macro named "loop".
 */
#include "structure/graph_from_templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter;
using testing::letter_tokens;
using testing::message_of;
using testing::shape_of;

// Builds an entry that names a macro, with kind defaulting to 1. The symbol is left default, so
// only the name selects the macro; reference("m") with no macros fails as an unknown macro.
FinalSequenceEntry reference(const std::string& name, std::int32_t kind = 1) { return {kind, SymbolId{}, name}; }
// Builds a kind-0 entry that spells one token directly from the letter's symbol and carries no
// name.
FinalSequenceEntry terminal(char c) { return {0, letter(c), ""}; }

// Gives a macro "loop" whose body spells AB, plus the given number of references to it. The
// grammar therefore spells "AB" repeated that many times, for example "ABABAB" for 3.
MacroTemplateGrammar loop_grammar(std::size_t references) {
  MacroTemplateGrammar grammar;
  grammar.macros.push_back({"loop", {letter('A'), letter('B')}, 1});
  for (std::size_t i = 0; i < references; ++i) grammar.final_sequence.push_back(reference("loop"));
  return grammar;
}

// Three consecutive references reach the minimum run of 2, so they fold into one x3 repeat over
// [0,6). All three iterations reuse the body definition N003 and the atom definitions N004 and
// N005.
TEST(GraphFromTemplates, LoopMacroReferencesFoldIntoOneRepeat) {
  const StructuralOccurrenceGraph graph =
      build_occurrence_graph_from_templates(letter_tokens("ABABAB"), loop_grammar(3), {true, 2});
  EXPECT_EQ(shape_of(graph),
            "Seq[0,6)#0@0 N001 root\n"
            "  Rep x3[0,6)#0@1 N002 macro_run\n"
            "    Seq[0,2)#1@1 N003 macro_body\n"
            "      A[0,1)#1@1 N004 macro_body_atom\n"
            "      B[1,2)#1@2 N005 macro_body_atom\n"
            "    Seq[2,4)#2@2 N003 macro_body\n"
            "      A[2,3)#2@1 N004 macro_body_atom\n"
            "      B[3,4)#2@2 N005 macro_body_atom\n"
            "    Seq[4,6)#3@3 N003 macro_body\n"
            "      A[4,5)#3@1 N004 macro_body_atom\n"
            "      B[5,6)#3@2 N005 macro_body_atom\n");
  EXPECT_TRUE(graph.diagnostics.empty());
}

// A minimum run of 4 exceeds the three references, so no repeat forms. The six atoms sit directly
// under the root with local orders 1 to 6, each with the inlined_macro_atom origin. Inlining this
// run raises no diagnostic.
TEST(GraphFromTemplates, ShortRunsAndSingleReferencesAreInlined) {
  const StructuralOccurrenceGraph inlined =
      build_occurrence_graph_from_templates(letter_tokens("ABABAB"), loop_grammar(3), {true, 4});
  ASSERT_EQ(inlined.occurrences.size(), 7u);
  for (std::uint32_t i = 1; i < 7; ++i) {
    EXPECT_EQ(inlined.occurrences[i].local_order, i);
    EXPECT_EQ(inlined.node_def(inlined.occurrences[i].node_def_id).origin, "inlined_macro_atom");
  }
  EXPECT_TRUE(inlined.diagnostics.empty());

  // A lone reference is inlined even at minimum run 2, but unlike the short run above it emits a
  // level-1 diagnostic. The terminal C keeps the grammar_symbol origin.
  MacroTemplateGrammar single = loop_grammar(1);
  single.final_sequence.push_back(terminal('C'));
  const StructuralOccurrenceGraph graph = build_occurrence_graph_from_templates(letter_tokens("ABC"), single, {true, 2});
  EXPECT_EQ(shape_of(graph),
            "Seq[0,3)#0@0 N001 root\n"
            "  A[0,1)#0@1 N002 inlined_macro_atom\n"
            "  B[1,2)#0@2 N003 inlined_macro_atom\n"
            "  C[2,3)#0@3 N004 grammar_symbol\n");
  ASSERT_EQ(graph.diagnostics.size(), 1u);
  EXPECT_EQ(graph.diagnostics[0].level, 1);
  EXPECT_EQ(graph.diagnostics[0].code, "macro_inlined_single_visible_reference");
}

TEST(GraphFromTemplates, InexactTilingBuildsNothing) {
  const std::vector<StructuralProjectionToken> tokens = letter_tokens("AB");
  // Nine references would overrun "AB", yet the result is the tiling diagnostic rather than a
  // replay error. The tiling result is therefore checked before the grammar is replayed, and
  // nothing is materialized.
  const StructuralOccurrenceGraph overlap = build_occurrence_graph_from_templates(tokens, loop_grammar(9), {3, ""}, {});
  EXPECT_TRUE(overlap.occurrences.empty());
  EXPECT_TRUE(overlap.node_defs.empty());
  ASSERT_EQ(overlap.diagnostics.size(), 1u);
  EXPECT_EQ(overlap.diagnostics[0].level, 2);
  EXPECT_EQ(overlap.diagnostics[0].code, "graph_replay_tiling_overlap");
  EXPECT_EQ(overlap.diagnostics[0].message,
            "graph replay tiling is not exact; structural occurrence graph was not materialized");
  // Tiling value 2 yields the gap code, where 3 above yields the overlap code.
  EXPECT_EQ(build_occurrence_graph_from_templates(tokens, {}, {2, ""}, {}).diagnostics[0].code,
            "graph_replay_tiling_gap");
  // A non-empty code supplied with the tiling result is reported in place of the built-in one.
  EXPECT_EQ(build_occurrence_graph_from_templates(tokens, {}, {4, "own_code"}, {}).diagnostics[0].code, "own_code");
  // An empty final sequence gives the flat graph.
  EXPECT_EQ(build_occurrence_graph_from_templates(tokens, {}, {1, ""}, {true, 2}).occurrences.size(), 3u);
}

// Each case must make the builder fail with exactly the listed message, as captured by message_of.
TEST(GraphFromTemplates, RefusesGrammarsThatDoNotSpellTheTokens) {
  struct Case {
    const char* what;
    const char* letters;
    MacroTemplateGrammar grammar;
    const char* message;
  };
  // The first four cases break structural checks: an empty name, an empty body, a duplicate name,
  // and an unknown reference. Then "ABA" ends in the middle of the second body, "ABAC" mismatches
  // at the fourth token, and "ABABC" leaves C unread. The last case uses entry kind 2, outside the
  // allowed 0 and 1.
  const Case cases[] = {
      {"unnamed macro", "AB", {{{"", {letter('A')}, 1}}, {terminal('A')}}, "macro name is empty"},
      {"empty body", "AB", {{{"m", {}, 1}}, {terminal('A')}}, "macro body is empty"},
      {"two macros of one name", "AB", {{{"m", {letter('A')}, 1}, {"m", {letter('B')}, 1}}, {terminal('A')}},
       "duplicate macro name"},
      {"unknown macro", "AB", {{}, {reference("m")}}, "final sequence references unknown macro"},
      {"body past the tokens", "ABA", loop_grammar(2), "grammar expansion exceeds token sequence"},
      {"body on other tokens", "ABAC", loop_grammar(2), "grammar expansion does not match tokens"},
      {"tokens left over", "ABABC", loop_grammar(2), "grammar expansion did not consume all tokens"},
      {"terminal on another token", "AB", {{}, {terminal('B'), terminal('A')}}, "grammar expansion does not match tokens"},
      {"reference that may not fold", "AB", {{{"m", {letter('A'), letter('B')}, 0}}, {reference("m", 2)}},
       "final sequence entry kind must be 0 or 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { build_occurrence_graph_from_templates(letter_tokens(c.letters), c.grammar, {true, 2}); }),
              c.message)
        << c.what;
  }
  // A launch/activity anchor kind on any token is refused, even though this grammar spells "AB"
  // exactly.
  std::vector<StructuralProjectionToken> tokens = letter_tokens("AB");
  tokens[0].anchor_kind = AnchorKind::graph_launch_activity;
  EXPECT_EQ(message_of([&] { build_occurrence_graph_from_templates(tokens, loop_grammar(1), {true, 2}); }),
            "graph launch/activity metadata cannot become a structural anchor");
}

}  // namespace
}  // namespace quillmoth
