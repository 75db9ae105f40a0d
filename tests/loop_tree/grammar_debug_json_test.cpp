/*
 * Tests the grammar debug JSON writer on a small hand-built state: two terminal symbols, two macro
 * definitions and two installed nodes. The first test pins the whole document byte for byte. The
 * other tests check several things. Empty lists render as bare brackets. The final sequence can be
 * left out. Writing to a stream gives the same text. The ok flag follows the stop reason. Enum
 * values outside the named ones print as unknown. Symbol names are chosen and escaped as the
 * document needs.
 */
#include "loop_tree/grammar_debug_json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "grammar/grammar_commit.hpp"
#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "model/json_text.hpp"

namespace quillmoth {
namespace {

// Symbols 0 "a\tb" and 1 "Fan2"; the macro symbols 2 (a pair) and 3 (an
// empty body); a final sequence of the pair and a terminal.
struct SmallGrammar {
  // Only symbols 0 and 1 are interned; ids 2 and 3 are used only as macro symbols, which the
  // writer names <macro:N>.
  InternTable<SymbolId> symbols;
  GrammarState state;
  GrammarEngineResult result;

  SmallGrammar() {
    symbols.intern(std::string("a\tb\x01", 4));
    symbols.intern("Fan2");
    // This profile's config supplies the mode, the discovery cap of 50000, the producer order and
    // the pair minimum that the algorithm object prints.
    state.config = SharedValue(grammar_engine_config_for_profile(GrammarProfile::analysis_quality_v1));
    state.stage = GrammarStage::done;
    state.target_nodes_per_chunk = 4096;
    state.worker_count = 2;
    GrammarMacroDef pair;
    pair.macro_def_id = 0;
    pair.symbol = SymbolId{2};
    pair.level = MacroLevel::RP;
    pair.rhs = {SymbolId{0}, SymbolId{1}};
    pair.definition_len = 2;
    pair.replace_count = 3;
    // A negative gain is printed as is, as -1.
    pair.gain = -1;
    pair.first_pos = 4;
    GrammarMacroDef empty;
    empty.macro_def_id = 1;
    empty.symbol = SymbolId{3};
    // Level 9 has no name, so it renders as unknown; the fields left unset render as 0 and an
    // empty rhs.
    empty.level = static_cast<MacroLevel>(9);
    state.macro_defs = SharedValue(std::vector<GrammarMacroDef>{pair, empty});
    // Node 0 is macro 2 over sources 0..2, and node 1 has a default symbol and no macro id over
    // 2..3; the last argument shows up as generation 7, with a live count of 2 and one chunk.
    install_grammar_nodes(state,
                          {make_live_grammar_node(SymbolId{2}, 0, 0, 2, 0, 20),
                           make_live_grammar_node(SymbolId{}, kNoGrammarId, 2, 3, 20, 30)},
                          7);
  }

  std::string render(bool final_sequence = true) const {
    // The second option is echoed as max_rounds in the engine object; false leaves out the final
    // sequence.
    return render_grammar_debug_json(symbols, state, result, {final_sequence, 10000});
  }
};

TEST(GrammarDebugJson, WritesEveryMemberInItsFixedLayout) {
  SmallGrammar grammar;
  // Markers are set through the config's edit accessor, so they reach the algorithm object.
  MatchRules& rules = grammar.state.config.edit().match_rules;
  rules.ordered_markers = {{"fwd", "Embed", "Head"}, {"b", "x", "y"}};
  // The embedded quote checks escaping inside marker strings.
  rules.suffix_markers = {{"step", "Adam\"W"}};
  grammar.result.stop_reason = GrammarStopReason::commit_plan_rejected;
  GrammarStep step;
  step.stage = GrammarStage::pair_grammar;
  step.producer = GrammarProducerKind::PairGrammarProducer;
  step.status = GrammarStepStatus::error;
  step.action = GrammarAction::replace_pair;
  step.before_generation = 6;
  step.after_generation = 6;
  step.before_live_node_count = 3;
  step.after_live_node_count = 3;
  step.gain = 1;
  step.replace_count = 2;
  grammar.result.steps = {step};
  // The first diagnostic names interval 5; the second has a default id, which renders as null.
  grammar.result.commit_diagnostics = {
      {GrammarApplyFailure::protected_interval_violation, 1, ProtectedIntervalId{5},
       BoundaryViolation::crosses_no_cross_boundary},
      {GrammarApplyFailure::match_rule_violation, 2, ProtectedIntervalId{}, BoundaryViolation::none}};
  grammar.result.apply_diagnostics = {GrammarCommitFailure::no_progress};
  // Fixed layout with two-space indentation: algorithm, state, engine, steps, both diagnostic
  // lists, macro definitions, then the final sequence. Step and macro objects span several lines,
  // while diagnostics and sequence entries each take one line.
  EXPECT_EQ(grammar.render(),
            "{\n"
            "  \"schema_version\": \"native_grammar_debug_v1\",\n"
            "  \"algorithm\": {\n"
            "    \"mode\": \"analysis_quality_v1\",\n"
            "    \"full_discovery_cap\": 50000,\n"
            "    \"producer_sequence\": [\n"
            "      \"AdjacentRunProducer\",\n"
            "      \"PairGrammarProducer\",\n"
            "      \"NativeMacroRunProducer\"\n"
            "    ],\n"
            "    \"match_rules_semantics\": \"unmatched_marker_order_v1\",\n"
            "    \"ordered_markers\": [{\"id\":\"fwd\",\"before\":\"Embed\",\"after\":\"Head\"},"
            "{\"id\":\"b\",\"before\":\"x\",\"after\":\"y\"}],\n"
            "    \"pair_min_occurrences\": 2,\n"
            "    \"suffix_marker_semantics\": \"expanded_suffix_v1\",\n"
            "    \"suffix_markers\": [{\"id\":\"step\",\"marker\":\"Adam\\\"W\"}],\n"
            "    \"known_deltas\": [\n"
            "      \"generic_repeated_block_skipped_native_v1\"\n"
            "    ]\n"
            "  },\n"
            "  \"state\": {\n"
            "    \"stage\": \"done\",\n"
            "    \"generation\": 7,\n"
            "    \"live_node_count\": 2,\n"
            "    \"target_nodes_per_chunk\": 4096,\n"
            "    \"worker_count\": 2,\n"
            "    \"chunk_count\": 1,\n"
            "    \"macro_def_count\": 2\n"
            "  },\n"
            "  \"engine\": {\n"
            "    \"stop_reason\": \"commit_plan_rejected\",\n"
            "    \"ok\": false,\n"
            "    \"max_rounds\": 10000,\n"
            "    \"step_count\": 1,\n"
            "    \"commit_diagnostic_count\": 2,\n"
            "    \"apply_diagnostic_count\": 1\n"
            "  },\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"index\": 0,\n"
            "      \"stage\": \"pair_grammar\",\n"
            "      \"producer\": \"PairGrammarProducer\",\n"
            "      \"status\": \"error\",\n"
            "      \"action\": \"replace_pair\",\n"
            "      \"before_generation\": 6,\n"
            "      \"after_generation\": 6,\n"
            "      \"before_live_node_count\": 3,\n"
            "      \"after_live_node_count\": 3,\n"
            "      \"gain\": 1,\n"
            "      \"replace_count\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"commit_diagnostics\": [\n"
            "    {\"index\": 0, \"code\": \"protected_interval_violation\", \"occurrence_index\": 1, "
            "\"protected_interval_id\": 5, \"boundary_violation\": \"crosses_no_cross_boundary\"},\n"
            "    {\"index\": 1, \"code\": \"match_rule_violation\", \"occurrence_index\": 2, "
            "\"protected_interval_id\": null, \"boundary_violation\": \"none\"}\n"
            "  ],\n"
            "  \"apply_diagnostics\": [\n"
            "    {\"index\": 0, \"code\": \"no_progress\"}\n"
            "  ],\n"
            "  \"macro_defs\": [\n"
            "    {\n"
            "      \"macro_def_id\": 0,\n"
            "      \"symbol\": {\"id\": 2, \"name\": \"<macro:2>\"},\n"
            "      \"level\": \"RP\",\n"
            "      \"definition_len\": 2,\n"
            "      \"replace_count\": 3,\n"
            "      \"gain\": -1,\n"
            "      \"first_pos\": 4,\n"
            "      \"rhs\": [{\"id\": 0, \"name\": \"a\\tb\\u0001\"}, {\"id\": 1, \"name\": \"Fan2\"}]\n"
            "    },\n"
            "    {\n"
            "      \"macro_def_id\": 1,\n"
            "      \"symbol\": {\"id\": 3, \"name\": \"<macro:3>\"},\n"
            "      \"level\": \"unknown\",\n"
            "      \"definition_len\": 0,\n"
            "      \"replace_count\": 0,\n"
            "      \"gain\": 0,\n"
            "      \"first_pos\": 0,\n"
            "      \"rhs\": []\n"
            "    }\n"
            "  ],\n"
            "  \"final_sequence\": [\n"
            "    {\"index\": 0, \"node_id\": 0, \"symbol\": {\"id\": 2, \"name\": \"<macro:2>\"}, \"macro_def_id\": 0, "
            "\"source_begin\": 0, \"source_end\": 2},\n"
            "    {\"index\": 1, \"node_id\": 1, \"symbol\": {\"id\": null, \"name\": \"<invalid>\"}, "
            "\"macro_def_id\": null, \"source_begin\": 2, \"source_end\": 3}\n"
            "  ]\n"
            "}\n");
}

TEST(GrammarDebugJson, EmptyListsMarkersAndTheFinalSequenceSwitch) {
  SmallGrammar grammar;
  // With false the final_sequence member is not written at all.
  const std::string document = grammar.render(false);
  // No markers: the algorithm object holds its five members only.
  EXPECT_NE(document.find("    \"pair_min_occurrences\": 2,\n    \"known_deltas\": ["), std::string::npos);
  // With empty marker lists, neither marker array nor the suffix marker semantics is written.
  EXPECT_EQ(document.find("marker"), std::string::npos);
  EXPECT_NE(document.find("  \"steps\": [\n  ],\n  \"commit_diagnostics\": [\n  ],\n  \"apply_diagnostics\": [\n  ],\n"),
            std::string::npos);
  // The last 12 bytes close the final macro object, the macro_defs array and the document, so
  // nothing follows macro_defs.
  EXPECT_EQ(document.substr(document.size() - 12), "    }\n  ]\n}\n");
  EXPECT_EQ(document.find("final_sequence"), std::string::npos);

  std::ostringstream stream;
  // The stream writer and the string renderer must give identical text for the same inputs.
  write_grammar_debug_json(stream, grammar.symbols, grammar.state, grammar.result, {false, 10000});
  EXPECT_EQ(stream.str(), document);
}

TEST(GrammarDebugJson, OkFollowsTheStopReasonAndUnknownValuesAreNamedSo) {
  struct Case {
    std::uint32_t stop_reason;
    const char* name;
    bool ok;
  };
  // Stop reasons 0 and 1 count as ok and the others listed do not; 17 has no name.
  const Case cases[] = {
      {0, "done", true},
      {1, "sequence_too_large_for_full_pair_discovery", true},
      {2, "round_limit_exceeded", false},
      {4, "apply_rejected", false},
      {17, "unknown", false},
  };
  for (const Case& c : cases) {
    SmallGrammar grammar;
    grammar.result.stop_reason = static_cast<GrammarStopReason>(c.stop_reason);
    const std::string document = grammar.render();
    // Matches the stop reason and the ok line together, which also pins their order and
    // indentation.
    EXPECT_NE(document.find(std::string("\"stop_reason\": \"") + c.name + "\",\n    \"ok\": " +
                            (c.ok ? "true" : "false")),
              std::string::npos)
        << c.stop_reason;
  }
  SmallGrammar odd;
  // Stage 42, and the values 9 and 5 below, have no names; each must print as unknown.
  odd.state.stage = static_cast<GrammarStage>(42);
  GrammarStep step;
  step.stage = static_cast<GrammarStage>(9);
  step.producer = static_cast<GrammarProducerKind>(5);
  step.status = static_cast<GrammarStepStatus>(5);
  step.action = static_cast<GrammarAction>(5);
  odd.result.steps = {step};
  odd.result.commit_diagnostics = {{static_cast<GrammarApplyFailure>(9), 0, ProtectedIntervalId{},
                                    static_cast<BoundaryViolation>(9)}};
  odd.result.apply_diagnostics = {static_cast<GrammarCommitFailure>(9)};
  const std::string document = odd.render();
  // The four-space indent before generation picks the state object's stage; the step's stage is
  // indented six.
  EXPECT_NE(document.find("\"stage\": \"unknown\",\n    \"generation\""), std::string::npos);
  EXPECT_NE(document.find("\"stage\": \"unknown\",\n      \"producer\": \"unknown\",\n      \"status\": \"unknown\",\n"
                          "      \"action\": \"unknown\","),
            std::string::npos);
  EXPECT_NE(document.find("\"code\": \"unknown\", \"occurrence_index\": 0, \"protected_interval_id\": null, "
                          "\"boundary_violation\": \"unknown\""),
            std::string::npos);
  EXPECT_NE(document.find("{\"index\": 0, \"code\": \"unknown\"}"), std::string::npos);
}

TEST(GrammarDebugJson, SymbolNames) {
  InternTable<SymbolId> symbols;
  symbols.intern("Fan1");
  symbols.intern("\xe2\x82");
  // A default SymbolId is named <invalid>, and an id past the interned symbols is named as a
  // macro: with two symbols, id 2 gives <macro:2>.
  EXPECT_EQ(grammar_debug_symbol_name(symbols, SymbolId{}), "<invalid>");
  EXPECT_EQ(grammar_debug_symbol_name(symbols, SymbolId{0}), "Fan1");
  EXPECT_EQ(grammar_debug_symbol_name(symbols, SymbolId{2}), "<macro:2>");
  // Names keep their bytes; the document's string writer mends them.
  EXPECT_EQ(grammar_debug_symbol_name(symbols, SymbolId{1}), "\xe2\x82");
  SmallGrammar grammar;
  grammar.symbols.intern(std::string("\xff\"", 2));  // symbol 2, so macro 0 is named by it
  const std::string document = grammar.render();
  EXPECT_NE(document.find("\"symbol\": {\"id\": 2, \"name\": \"\\ufffd\\\"\"}"), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(document));
}

}  // namespace
}  // namespace quillmoth
