/*
 * Tests the compact grammar summary, which turns a grammar state and the grammar engine's result
 * into a table of live nodes and a table of macro definitions, and tests the display names of
 * grammar symbols. compress builds a fixture from one letter per token, builds the grammar state
 * and runs the engine. build_compact_macro_occurrences then takes the profile, a per-token anchor
 * stream, the state, the result and a device id. live_rows and macro_rows flatten the two tables
 * into strings, so a whole table is compared in one expectation.
 */
#include "grammar/compact_grammar_summary.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grammar_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_macro;
using testing::GrammarFixture;
using testing::message_of;
using testing::texts_of;

// Collects one anchor per token, in token order; this is the per-token anchor stream that
// build_compact_macro_occurrences reads by token position.
std::vector<AnchorId> anchors_of(const NativeIr& profile) {
  std::vector<AnchorId> anchors;
  for (const TokenRow& token : profile.tokens) anchors.push_back(token.anchor_id);
  return anchors;
}

// Prints with three decimals, so a 35 ns span stored as 0.035 µs reads "0.035".
std::string micros(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// "G0 M1 def 1 tokens 0-4 anchors 1-4 span 0.035"
std::vector<std::string> live_rows(const CompactGrammarSummary& summary) {
  std::vector<std::string> rows;
  for (const CompactLiveNode& n : summary.live_nodes) {
    // A node with no macro definition prints "-". Tokens are a half-open range and anchors are
    // inclusive: for example, tokens 0-4 cover tokens 0 to 3, whose anchor numbers are 1 to 4.
    rows.push_back("G" + std::to_string(n.node_id) + " " + n.display_name + " def " +
                   (n.has_macro_def ? std::to_string(n.macro_def_id) : "-") + " tokens " +
                   std::to_string(n.source_begin) + "-" + std::to_string(n.source_end) + " anchors " +
                   std::to_string(n.first_anchor) + "-" + std::to_string(n.last_anchor) + " span " + micros(n.span_us));
  }
  return rows;
}

// "M1 LP = M0 M0 len 2 x1 gain 1 first 0 seen 1 anchors 1-4 span 0.035"
std::vector<std::string> macro_rows(const CompactGrammarSummary& summary) {
  std::vector<std::string> rows;
  for (const CompactMacroDefinition& d : summary.macro_definitions) {
    // Names the definition and its level, then lists its right-hand side by display name.
    std::string row = d.display_name + " " + d.level + " =";
    for (const std::string& name : d.rhs_names) row += " " + name;
    row += " len " + std::to_string(d.definition_len) + " x" + std::to_string(d.replace_count) + " gain " +
           std::to_string(d.gain) + " first " + std::to_string(d.first_pos) + " seen " +
           std::to_string(d.occurrence_count) + " anchors " + std::to_string(d.first_anchor) + "-" +
           std::to_string(d.last_anchor) + " span " + micros(d.inclusive_span_us);
    rows.push_back(row);
  }
  return rows;
}

// The fixture is kept beside the state and result, because both are built from fixture.profile and
// the summary reads that profile again.
struct Compressed {
  GrammarFixture fixture;
  GrammarState state;
  GrammarEngineResult result;
};

Compressed compress(const char* letters, GrammarEngineLimits limits = {}) {
  // The state and result start empty and are filled in after the fixture has been constructed in
  // place, since both need its profile.
  Compressed c{GrammarFixture(texts_of(letters)), {}, {}};
  c.state = build_grammar_state(c.fixture.profile, GrammarStateOptions{});
  c.result = run_grammar_engine(c.state, limits);
  return c;
}

TEST(CompactGrammarSummary, LiveSequenceAndMacroTables) {
  // A B pairs into M0; its runs of two and three become M1 and M2. Token i
  // has anchor i (number i + 1) and spans [10 i, 10 i + 5).
  Compressed c = compress("ABABXABABAB");
  const std::vector<AnchorId> anchors = anchors_of(c.fixture.profile);
  const CompactGrammarSummary summary = build_compact_macro_occurrences(c.fixture.profile, anchors, c.state, c.result, 3);
  EXPECT_EQ(summary.device_id, 3);
  EXPECT_TRUE(summary.available);
  EXPECT_EQ(summary.stop_reason, "done");
  EXPECT_EQ(summary.grammar_engine_steps, 5u);
  EXPECT_EQ(summary.source_token_count, 11u);
  EXPECT_EQ(live_rows(summary), (std::vector<std::string>{
                                    "G0 M1 def 1 tokens 0-4 anchors 1-4 span 0.035",
                                    "G1 X def - tokens 4-5 anchors 5-5 span 0.005",
                                    "G2 M2 def 2 tokens 5-11 anchors 6-11 span 0.055",
                                }));
  EXPECT_EQ(macro_rows(summary), (std::vector<std::string>{
                                     "M0 RP = A B len 2 x5 gain 2 first 0 seen 0 anchors 0-0 span 0.000",
                                     "M1 LP = M0 M0 len 2 x1 gain 1 first 0 seen 1 anchors 1-4 span 0.035",
                                     "M2 LP = M0 M0 M0 len 3 x1 gain 2 first 3 seen 1 anchors 6-11 span 0.055",
                                 }));
}

TEST(CompactGrammarSummary, OnlyUsableGrammarsAreSummarised) {
  struct Case {
    const char* name;
    GrammarEngineLimits limits;
    bool available;
    const char* stop;
  };
  const Case cases[] = {
      {"stopped at the round limit", {50000, 2}, false, "round_limit_exceeded"},
      {"too long for pair discovery", {3, 10000}, true, "sequence_too_large_for_full_pair_discovery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compressed compressed = compress("ABABC", c.limits);
    const std::vector<AnchorId> anchors = anchors_of(compressed.fixture.profile);
    const CompactGrammarSummary summary =
        build_compact_macro_occurrences(compressed.fixture.profile, anchors, compressed.state, compressed.result, 0);
    EXPECT_EQ(summary.available, c.available);
    EXPECT_EQ(summary.stop_reason, c.stop);
    // The step and token counts are reported even when the summary is not available.
    EXPECT_EQ(summary.grammar_engine_steps, compressed.result.steps.size());
    EXPECT_EQ(summary.source_token_count, 5u);
    EXPECT_EQ(summary.live_nodes.empty(), !c.available);
  }
  // A usable stop reason with a stage other than done is not usable.
  Compressed done = compress("ABABC");
  // Forces a stage other than done. The empty anchor stream does not throw here, unlike the short
  // stream below, because an unusable grammar is not summarised at all.
  done.state.stage = GrammarStage::pair_grammar;
  const CompactGrammarSummary summary = build_compact_macro_occurrences(done.fixture.profile, {}, done.state, done.result, 0);
  EXPECT_FALSE(summary.available);
  EXPECT_EQ(summary.source_token_count, 0u);
  EXPECT_TRUE(summary.macro_definitions.empty());
}

TEST(CompactGrammarSummary, UnanchoredTokensOddDefinitionIdsAndReversedTimes) {
  // Token 2 spans [20, 25) and token 3 spans [30, 35), so node 1 covers [20, 35).
  Compressed c = compress("ABAB");  // M0 M0
  std::vector<AnchorId> anchors(4);  // no token has an anchor
  c.state.nodes[1].macro_def_id = 9;
  // Swapping the times turns the span into 20 - 35 = -15 ns, which prints as -0.015. The
  // definition id 9 is printed as it stands.
  std::swap(c.state.nodes[1].start_ns, c.state.nodes[1].end_ns);
  const CompactGrammarSummary summary = build_compact_macro_occurrences(c.fixture.profile, anchors, c.state, c.result, 0);
  EXPECT_EQ(live_rows(summary), (std::vector<std::string>{
                                    "G0 M0 def 0 tokens 0-2 anchors 0-0 span 0.015",
                                    "G1 M0 def 9 tokens 2-4 anchors 0-0 span -0.015",
                                }));
  // Only node 0 still refers to definition 0, so M0 is seen once and its span, 0.015, comes from
  // node 0 alone.
  EXPECT_EQ(macro_rows(summary),
            (std::vector<std::string>{"M0 RP = A B len 2 x2 gain 0 first 0 seen 1 anchors 0-0 span 0.015"}));

  // Three anchors for four tokens: node 1's tokens 2 to 4 run past the stream, and the build
  // throws.
  const std::vector<AnchorId> short_stream(3);
  EXPECT_EQ(message_of([&] { build_compact_macro_occurrences(c.fixture.profile, short_stream, c.state, c.result, 0); }),
            "compact grammar live node has an invalid source span");
}

TEST(CompactGrammarSummary, SymbolDisplayNames) {
  GrammarFixture fixture(texts_of("AB"));
  GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
  // Macros are named by definition order, so the first unnamed definition displays as M0.
  const SymbolId unnamed = add_macro(state, MacroLevel::RP, {});
  const SymbolId named = add_macro(state, MacroLevel::semantic, {});
  // Names the second definition, the one behind named.
  state.macro_defs.edit()[1].name = "ReplayUnit T1";
  add_macro(state, MacroLevel::LP, {}, fixture.symbol("B"));  // a macro under a token's symbol
  GrammarMacroLookup macros;
  for (const GrammarMacroDef& def : *state.macro_defs) macros.emplace(def.symbol, &def);
  // A symbol past every definition, which falls back to the macro-symbol form.
  const SymbolId unknown{named.value + 5};
  struct Case {
    SymbolId symbol;
    std::string want;
  };
  const Case cases[] = {
      {SymbolId{}, "<invalid>"},
      {fixture.symbol("A"), "A"},
      {fixture.symbol("B"), "B"},  // interned text wins over the macro
      {unnamed, "M0"},
      {named, "ReplayUnit T1"},
      {unknown, "<macro-symbol:" + std::to_string(unknown.value) + ">"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grammar_symbol_display_name(fixture.profile, macros, c.symbol), c.want) << c.symbol.value;
  }
}

}  // namespace
}  // namespace quillmoth
