/*
 * Tests build_marked_structural_graph. Using layer rules loaded from a YAML fixture, it groups
 * tokens between begin (B) and end (E) markers into units, classifies each unit by its contents,
 * and groups consecutive units into compositions such as block = attn then mlp. Each failure is
 * reported as a level-1 diagnostic naming the rule and the starting token ordinal, and the tokens
 * involved are kept as plain atoms. Nonempty streams also get a level-0 model_structure_explicit
 * note first.
 */
#include "structure/marked_structure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_config/analysis_rules_config.hpp"
#include "structure/graph_from_tokens.hpp"
#include "structure_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::letter_tokens;
using testing::shape_of;

// Returns only the structure section of the loaded analysis rules, so tests can edit compositions
// before building.
MarkedStructureRules layer_rules() {
  return load_analysis_rules(testing::text_fixture_path("marked_structure_layers.yaml"), "quillmoth").structure;
}

// Writes each diagnostic as its level, code and message on one line. A whole expected list then
// compares as one string, in the order the diagnostics were emitted.
std::string diagnostics_of(const StructuralOccurrenceGraph& graph) {
  std::string text;
  for (const StructuralDiagnostic& d : graph.diagnostics) {
    text += std::to_string(d.level) + " " + d.code + " " + d.message + "\n";
  }
  return text;
}

// The level-0 line that opens the diagnostics of every nonempty stream in these tests.
constexpr const char* kExplicit = "0 model_structure_explicit layer\n";

TEST(MarkedStructure, UnitsCompositionsAndTheirDiagnostics) {
  struct Case {
    const char* letters;
    std::string diagnostics;
    const char* shape;
  };
  // "AC" has no markers, so no unit completes. In "BSEBME", the attn and mlp units compose into a
  // block. In "EBQEA", the stray E stays an atom and the single unit cannot complete a
  // composition. In "BBEB", the second B nests, the last B never closes, and the B atoms all reuse
  // N2. "BSMEBAE" yields ambiguous and unclassified units that compose with nothing. In "BSEABME",
  // the A between the units breaks the block.
  const Case cases[] = {
      {"AC", std::string(kExplicit) + "1 model_unit_no_complete_match rule layer, structural ordinal 0\n",
       "model structure[0,2)#0@0 N1 model_rule:layer\n"
       "  A[0,1)#0@1 N2 marked_structure_atom\n"
       "  C[1,2)#0@2 N3 marked_structure_atom\n"},
      {"BSEBME", kExplicit,
       "model structure[0,6)#0@0 N1 model_rule:layer\n"
       "  block[0,6)#0@1 N2 model_composition:layer:block\n"
       "    attn[0,3)#0@1 N3 model_rule:layer:attn\n"
       "      B[0,1)#0@1 N4 marked_structure_atom\n"
       "      S[1,2)#0@2 N5 marked_structure_atom\n"
       "      E[2,3)#0@3 N6 marked_structure_atom\n"
       "    mlp[3,6)#0@2 N7 model_rule:layer:mlp\n"
       "      B[3,4)#0@1 N8 marked_structure_atom\n"
       "      M[4,5)#0@2 N9 marked_structure_atom\n"
       "      E[5,6)#0@3 N10 marked_structure_atom\n"},
      {"EBQEA",
       std::string(kExplicit) + "1 model_unit_unmatched_end rule layer, structural ordinal 0\n"
                                "1 model_composition_unmatched rule layer, structural ordinal 1\n",
       "model structure[0,5)#0@0 N1 model_rule:layer\n"
       "  E[0,1)#0@1 N2 marked_structure_atom\n"
       "  attn[1,4)#0@2 N3 model_rule:layer:attn\n"
       "    B[1,2)#0@1 N4 marked_structure_atom\n"
       "    Q[2,3)#0@2 N5 marked_structure_atom\n"
       "    E[3,4)#0@3 N6 marked_structure_atom\n"
       "  A[4,5)#0@3 N7 marked_structure_atom\n"},
      {"BBEB",
       std::string(kExplicit) + "1 model_unit_nested_begin rule layer, structural ordinal 1\n"
                                "1 model_unit_unmatched_begin rule layer, structural ordinal 3\n"
                                "1 model_unit_no_complete_match rule layer, structural ordinal 0\n",
       "model structure[0,4)#0@0 N1 model_rule:layer\n"
       "  B[0,1)#0@1 N2 marked_structure_atom\n"
       "  B[1,2)#0@2 N2 marked_structure_atom\n"
       "  E[2,3)#0@3 N3 marked_structure_atom\n"
       "  B[3,4)#0@4 N2 marked_structure_atom\n"},
      {"BSMEBAE",
       std::string(kExplicit) + "1 model_unit_ambiguous rule layer, structural ordinal 0\n"
                                "1 model_unit_unclassified rule layer, structural ordinal 4\n"
                                "1 model_composition_unmatched rule layer, structural ordinal 0\n"
                                "1 model_composition_unmatched rule layer, structural ordinal 4\n",
       "model structure[0,7)#0@0 N1 model_rule:layer\n"
       "  ambiguous[0,4)#0@1 N2 model_rule:layer:ambiguous\n"
       "    B[0,1)#0@1 N3 marked_structure_atom\n"
       "    S[1,2)#0@2 N4 marked_structure_atom\n"
       "    M[2,3)#0@3 N5 marked_structure_atom\n"
       "    E[3,4)#0@4 N6 marked_structure_atom\n"
       "  unclassified[4,7)#0@2 N7 model_rule:layer:unclassified\n"
       "    B[4,5)#0@1 N8 marked_structure_atom\n"
       "    A[5,6)#0@2 N9 marked_structure_atom\n"
       "    E[6,7)#0@3 N10 marked_structure_atom\n"},
      {"BSEABME",
       std::string(kExplicit) + "1 model_composition_unmatched rule layer, structural ordinal 0\n"
                                "1 model_composition_unmatched rule layer, structural ordinal 4\n",
       "model structure[0,7)#0@0 N1 model_rule:layer\n"
       "  attn[0,3)#0@1 N2 model_rule:layer:attn\n"
       "    B[0,1)#0@1 N3 marked_structure_atom\n"
       "    S[1,2)#0@2 N4 marked_structure_atom\n"
       "    E[2,3)#0@3 N5 marked_structure_atom\n"
       "  A[3,4)#0@2 N6 marked_structure_atom\n"
       "  mlp[4,7)#0@3 N7 model_rule:layer:mlp\n"
       "    B[4,5)#0@1 N8 marked_structure_atom\n"
       "    M[5,6)#0@2 N9 marked_structure_atom\n"
       "    E[6,7)#0@3 N10 marked_structure_atom\n"},
  };
  const MarkedStructureRules rules = layer_rules();
  for (const Case& c : cases) {
    const StructuralOccurrenceGraph graph = build_marked_structural_graph(letter_tokens(c.letters), rules);
    EXPECT_EQ(diagnostics_of(graph), c.diagnostics) << c.letters;
    EXPECT_EQ(shape_of(graph), c.shape) << c.letters;
  }
}

TEST(MarkedStructure, IdenticalUnitsShareDefinitions) {
  MarkedStructureRules rules = layer_rules();
  // With compositions removed, the three identical BSE units share definition 1. Each unit plus
  // its three atoms takes four slots after the root, so the units land at occurrences 1, 5 and 9,
  // and unit/4 gives their occurrence indices 0, 1 and 2.
  rules.compositions.clear();
  const StructuralOccurrenceGraph graph = build_marked_structural_graph(letter_tokens("BSEBSEBSE"), rules);
  EXPECT_EQ(diagnostics_of(graph), kExplicit);  // no composition diagnostics without compositions
  ASSERT_EQ(graph.occurrences.size(), 13u);
  EXPECT_EQ(graph.node_defs.size(), 5u);  // root, the unit, three atoms
  for (const std::uint32_t unit : {1u, 5u, 9u}) {
    EXPECT_EQ(graph.occurrences[unit].node_def_id, StructuralNodeDefId{1});
    EXPECT_EQ(graph.occurrences[unit].def_occurrence_index, unit / 4);
  }
  EXPECT_EQ(graph.occurrence_count(StructuralNodeDefId{2}), 3u);
}

TEST(MarkedStructure, AmbiguousCompositionsPreferNoLongerMatch) {
  MarkedStructureRules rules = layer_rules();
  // Both block and long_block fit at ordinal 0. That ambiguity is reported and neither composition
  // is built, so the root's first child is the bare attn unit. The units at 3 and 6 then match no
  // composition.
  rules.compositions.push_back({"long_block", {"attn", "mlp", "attn"}});
  const StructuralOccurrenceGraph graph = build_marked_structural_graph(letter_tokens("BSEBMEBSE"), rules);
  EXPECT_EQ(diagnostics_of(graph), std::string(kExplicit) +
                                       "1 model_composition_ambiguous rule layer, structural ordinal 0\n"
                                       "1 model_composition_unmatched rule layer, structural ordinal 3\n"
                                       "1 model_composition_unmatched rule layer, structural ordinal 6\n");
  EXPECT_EQ(graph.node_def(graph.occurrences[1].node_def_id).label, "attn");
}

TEST(MarkedStructure, EmptyStreamIsTheFlatGraph) {
  // An empty stream gets no diagnostics at all, not even the level-0 note, and has the same shape
  // as the token builder's empty graph.
  const StructuralOccurrenceGraph graph = build_marked_structural_graph({}, layer_rules());
  EXPECT_TRUE(graph.diagnostics.empty());
  EXPECT_EQ(shape_of(graph), shape_of(build_occurrence_graph_from_tokens({}, {true, 2})));
}

TEST(MarkedStructure, UnitSignaturesTellApartTokensThatOnlyLookAlike) {
  // Same label and symbol texts, but the S of the second unit is a
  // collective: the units get separate definitions.
  MarkedStructureRules rules = layer_rules();
  rules.compositions.clear();
  std::vector<StructuralProjectionToken> tokens = letter_tokens("BSEBSE");
  tokens[4].anchor_kind = AnchorKind::collective;
  const StructuralOccurrenceGraph graph = build_marked_structural_graph(tokens, rules);
  // The collective anchor on token 4 gives the second unit a different signature, so the two units
  // get separate definitions.
  EXPECT_NE(graph.occurrences[1].node_def_id, graph.occurrences[5].node_def_id);
  EXPECT_EQ(classify_marked_unit(tokens, 0, 3, rules), "attn");
  // A range holding only the B marker has no content to classify.
  EXPECT_EQ(classify_marked_unit(tokens, 0, 1, rules), "unclassified");
}

}  // namespace
}  // namespace quillmoth
