/*
 * Tests build_occurrence_graph_from_tokens. It folds each run of adjacent equal tokens into a
 * repeat node when fold_runs is set and the run reaches min_run_length. Otherwise it places every
 * token as its own atom under the root. The tests also check that equality covers both anchor kind
 * and kind text, and that a zero minimum or a launch/activity token is refused.
 */
#include "structure/graph_from_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter_tokens;
using testing::message_of;
using testing::shape_of;

// Empty input gives only a root spanning [0,0). With "AAAB" at minimum 2, the three A's become one
// x3 repeat over [0,3) sharing atom definition N003, while B stays a plain atom. Minimum 4 or
// folding off leaves four atoms, each with its own definition. Minimum 1 wraps even single tokens
// in x1 repeats.
TEST(GraphFromTokens, ShapeTable) {
  struct Case {
    const char* letters;
    StructuralOccurrenceBuildConfig config;
    const char* shape;
  };
  const Case cases[] = {
      {"", {true, 2}, "Seq[0,0)#0@0 N001 root\n"},
      {"AAAB",
       {true, 2},
       "Seq[0,4)#0@0 N001 root\n"
       "  Rep x3[0,3)#0@1 N002 adjacent_same_symbol_run\n"
       "    A[0,1)#1@1 N003 repeat_body_atom\n"
       "    A[1,2)#2@2 N003 repeat_body_atom\n"
       "    A[2,3)#3@3 N003 repeat_body_atom\n"
       "  B[3,4)#0@2 N004 atom\n"},
      {"AAAB",
       {true, 4},
       "Seq[0,4)#0@0 N001 root\n"
       "  A[0,1)#0@1 N002 atom\n"
       "  A[1,2)#0@2 N003 atom\n"
       "  A[2,3)#0@3 N004 atom\n"
       "  B[3,4)#0@4 N005 atom\n"},
      {"AAAB",
       {false, 2},
       "Seq[0,4)#0@0 N001 root\n"
       "  A[0,1)#0@1 N002 atom\n"
       "  A[1,2)#0@2 N003 atom\n"
       "  A[2,3)#0@3 N004 atom\n"
       "  B[3,4)#0@4 N005 atom\n"},
      {"AB",
       {true, 1},
       "Seq[0,2)#0@0 N001 root\n"
       "  Rep x1[0,1)#0@1 N002 adjacent_same_symbol_run\n"
       "    A[0,1)#1@1 N003 repeat_body_atom\n"
       "  Rep x1[1,2)#0@2 N004 adjacent_same_symbol_run\n"
       "    B[1,2)#1@1 N005 repeat_body_atom\n"},
  };
  for (const Case& c : cases) {
    const StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(letter_tokens(c.letters), c.config);
    EXPECT_EQ(shape_of(graph), c.shape) << c.letters << " fold " << c.config.fold_runs << " min "
                                        << c.config.min_run_length;
    // Every occurrence, including the root and each repeat, has exactly one coverage row.
    EXPECT_EQ(graph.coverage_rows.size(), graph.occurrences.size());
  }
}

TEST(GraphFromTokens, FoldsOnlyTokensEqualInSymbolAndKind) {
  std::vector<StructuralProjectionToken> tokens = letter_tokens("AAAA");
  tokens[1].anchor_kind = AnchorKind::collective;  // kind differs
  tokens[3].anchor_kind_text = "graph_h";          // kind text differs
  // The kind changes on tokens 1 and 3 leave no two adjacent tokens equal, so no run reaches 2.
  // The result is the root plus four plain atoms.
  const StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(tokens, {true, 2});
  EXPECT_EQ(graph.occurrences.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(graph.node_def(graph.occurrences[i].node_def_id).origin, "atom");
}

TEST(GraphFromTokens, RefusesBadConfigAndLaunchActivityTokens) {
  std::vector<StructuralProjectionToken> tokens = letter_tokens("AB");
  // A zero minimum is refused before any token is looked at. The launch/activity check also
  // applies with folding off.
  EXPECT_EQ(message_of([&] { build_occurrence_graph_from_tokens(tokens, {true, 0}); }),
            "StructuralOccurrenceBuildConfig min_run_length is zero");
  tokens[1].anchor_kind = AnchorKind::graph_launch_activity;
  EXPECT_EQ(message_of([&] { build_occurrence_graph_from_tokens(tokens, {false, 2}); }),
            "graph launch/activity metadata cannot become a structural anchor");
}

}  // namespace
}  // namespace quillmoth
