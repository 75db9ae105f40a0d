/*
 * Checks how build_grammar_state turns a fixture profile and GrammarStateOptions into a
 * GrammarState, and how rebuild_grammar_chunks, grammar_nodes_in_live_order, grammar_node_links
 * and the enum name functions behave. Each test builds a GrammarFixture from token texts and may
 * add graph templates, exact replays, protected intervals or options. It then either inspects the
 * chunks, summaries, nodes, macro definitions and mapped intervals, or compares the thrown message
 * through message_of. Error cases call the builder a second time inside message_of, because
 * EXPECT_THROW only checks the exception type.
 */
#include "grammar/grammar_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grammar_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::GrammarFixture;
using testing::texts_of;
using testing::message_of;

// The first case has a zero chunk size, zero workers and an empty table all at once, yet expects
// the chunk-size message. The second case has zero workers and an empty table and expects the
// worker message. So the checks run in this order: chunk size, then worker count, then the token
// table.
TEST(GrammarState, OptionsAndTokensAreCheckedInOrder) {
  GrammarFixture empty({});
  GrammarFixture one({"A"});
  struct Case {
    const char* name;
    const NativeIr* profile;
    std::uint64_t per_chunk;
    std::uint64_t workers;
    const char* want;
  };
  const Case cases[] = {
      {"no chunk size before anything else", &empty.profile, 0, 0, "target_nodes_per_chunk must be nonzero"},
      {"no workers before an empty table", &empty.profile, 4, 0, "worker_count must be nonzero"},
      {"empty token table", &empty.profile, 4, 1, "grammar state requires non-empty TokenTable"},
  };
  for (const Case& c : cases) {
    GrammarStateOptions options;
    options.target_nodes_per_chunk = c.per_chunk;
    options.worker_count = c.workers;
    EXPECT_THROW(build_grammar_state(*c.profile, options), std::invalid_argument) << c.name;
    EXPECT_EQ(message_of([&] { build_grammar_state(*c.profile, options); }), c.want) << c.name;
  }
  // Default options pass with a one-token profile, so the default chunk size and worker count are
  // both nonzero.
  EXPECT_NO_THROW(build_grammar_state(one.profile, GrammarStateOptions{}));
}

// With ten tokens and four per chunk, the chunks are [0,3], [4,7] and [8,9]. The two workers are
// dealt out as 0, 1, 0.
TEST(GrammarState, TenTokensFallIntoChunksOfFour) {
  GrammarFixture fixture(texts_of("AABBBCCCDD"));
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 4;
  options.worker_count = 2;
  options.full_discovery_cap = 123;
  options.mode = GrammarProfile::python_compat_full;
  options.match_rules.yaml_text = "schema: quillmoth-match-rules-v1\n";
  const GrammarState state = build_grammar_state(fixture.profile, options);

  EXPECT_EQ(state.stage, GrammarStage::run_fold);
  EXPECT_EQ(state.generation, 0u);
  EXPECT_EQ(state.live_node_count, 10u);
  EXPECT_EQ(state.target_nodes_per_chunk, 4u);
  EXPECT_EQ(state.worker_count, 2u);
  // mode, full_discovery_cap and the match-rule text are copied from the options into the shared
  // config.
  EXPECT_EQ(state.config->mode, GrammarProfile::python_compat_full);
  EXPECT_EQ(state.config->producer_sequence.size(), 4u);
  EXPECT_EQ(state.config->full_discovery_cap, 123u);
  EXPECT_EQ(state.config->match_rules.yaml_text, options.match_rules.yaml_text);
  // No token identities were given, so no segment map is built; no exact replays were added, so no
  // macro definitions exist.
  EXPECT_TRUE(state.segment_of_position->empty());
  EXPECT_TRUE(state.macro_defs->empty());

  struct ChunkWant {
    std::uint32_t head, tail;
    std::uint64_t live_count, worker;
    const char* first;
    std::uint64_t leading_run;
    const char* last;
    std::uint64_t trailing_run;
    bool uniform;
  };
  // Runs are counted only inside a chunk. Chunk 1 is B C C C, so its leading B run is 1 even
  // though the B run starting in chunk 0 is three tokens long. Chunk 2 is D D, a single symbol, so
  // it is uniform.
  const ChunkWant want[] = {
      {0, 3, 4, 0, "A", 2, "B", 2, false},
      {4, 7, 4, 1, "B", 1, "C", 3, false},
      {8, 9, 2, 0, "D", 2, "D", 2, true},
  };
  ASSERT_EQ(state.chunks.size(), 3u);
  ASSERT_EQ(state.chunk_summaries.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const GrammarChunk& chunk = state.chunks[i];
    const ChunkSummary& summary = state.chunk_summaries[i];
    EXPECT_EQ(chunk.chunk_id, i);
    EXPECT_EQ(chunk.order, i);
    EXPECT_EQ(chunk.worker, want[i].worker) << i;
    EXPECT_EQ(chunk.head, want[i].head) << i;
    EXPECT_EQ(chunk.tail, want[i].tail) << i;
    EXPECT_EQ(chunk.live_count, want[i].live_count) << i;
    EXPECT_EQ(chunk.generation, 0u);
    EXPECT_EQ(summary.chunk_id, i);
    EXPECT_EQ(summary.head, want[i].head);
    EXPECT_EQ(summary.tail, want[i].tail);
    EXPECT_EQ(summary.live_count, want[i].live_count);
    EXPECT_EQ(summary.first_symbol, fixture.symbol(want[i].first)) << i;
    EXPECT_EQ(summary.leading_symbol, fixture.symbol(want[i].first)) << i;
    EXPECT_EQ(summary.leading_run, want[i].leading_run) << i;
    EXPECT_EQ(summary.last_symbol, fixture.symbol(want[i].last)) << i;
    EXPECT_EQ(summary.trailing_symbol, fixture.symbol(want[i].last)) << i;
    EXPECT_EQ(summary.trailing_run, want[i].trailing_run) << i;
    EXPECT_EQ(summary.uniform, want[i].uniform) << i;
    // Neighbouring summaries are linked in chunk order, and kNoGrammarId marks the outer ends.
    EXPECT_EQ(summary.prev_chunk, i == 0 ? kNoGrammarId : i - 1) << i;
    EXPECT_EQ(summary.next_chunk, i == 2 ? kNoGrammarId : i + 1) << i;
  }
  ASSERT_EQ(state.nodes.size(), 10u);
  // Building leaves state.links empty; grammar_node_links works out the links from the chunks when
  // asked.
  EXPECT_TRUE(state.links.empty());
  const std::vector<GrammarNodeLink> links = grammar_node_links(state);
  ASSERT_EQ(links.size(), 10u);
  for (std::uint32_t id = 0; id < 10; ++id) {
    const GrammarNode& node = state.nodes[id];
    const GrammarNodeLink& link = links[id];
    EXPECT_TRUE(link.live);
    EXPECT_EQ(node.macro_def_id, kNoGrammarId);
    EXPECT_EQ(link.chunk_id, id / 4) << id;
    EXPECT_EQ(node.source_begin, id);
    EXPECT_EQ(node.source_end, id + 1u);
    // Each fixture token i runs from 10*i to 10*i+5 ns, and an unmerged node keeps those times.
    EXPECT_EQ(node.start_ns, 10 * std::int64_t{id});
    EXPECT_EQ(node.end_ns, 10 * std::int64_t{id} + 5);
    // Links stop at chunk edges. Node 4 opens chunk 1, so it has no prev, and node 3 closes chunk
    // 0, so it has no next. Node 9 has no next because it is the last node.
    EXPECT_EQ(link.prev, id % 4 == 0 ? kNoGrammarId : id - 1) << id;
    EXPECT_EQ(link.next, id % 4 == 3 || id == 9 ? kNoGrammarId : id + 1) << id;
  }
}

// Five nodes at two per chunk give [0,1], [2,3], [4]. Every chunk and summary gets the generation
// passed in, not the build's generation 0.
TEST(GrammarState, RechunkingStampsTheGivenGeneration) {
  GrammarFixture fixture(texts_of("ABCDE"));
  GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
  state.target_nodes_per_chunk = 2;
  rebuild_grammar_chunks(state, 3);
  ASSERT_EQ(state.chunks.size(), 3u);
  EXPECT_EQ(state.chunks[2].live_count, 1u);
  EXPECT_EQ(state.chunks[2].head, 4u);
  for (const GrammarChunk& chunk : state.chunks) EXPECT_EQ(chunk.generation, 3u);
  for (const ChunkSummary& summary : state.chunk_summaries) EXPECT_EQ(summary.generation, 3u);
  state.worker_count = 0;
  // A zero worker count is refused when rechunking, with a different message from the one used at
  // build time.
  EXPECT_EQ(message_of([&] { rebuild_grammar_chunks(state, 4); }), "invalid grammar state chunking config");
  state.nodes.clear();
  // worker_count is still zero here, yet the call does not throw. With no nodes it produces empty
  // chunks and summaries before the config is checked.
  rebuild_grammar_chunks(state, 4);
  EXPECT_TRUE(state.chunks.empty());
  EXPECT_TRUE(state.chunk_summaries.empty());
}

// Seven nodes at three per chunk give [0,2], [3,5], [6]. The check passes only if links are not
// stored, chunk ids and orders match their index, and chunks join with no gap. Each chunk's live
// count must also fit between its head and tail, and the total must not exceed what the chunks
// hold.
TEST(GrammarState, LiveOrderHoldsOnlyForConsecutiveChunks) {
  GrammarFixture fixture(texts_of("ABCDEFG"));
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 3;
  struct Case {
    const char* name;
    std::function<void(GrammarState&)> change;
    bool want;
  };
  const Case cases[] = {
      {"as built", [](GrammarState&) {}, true},
      {"an emptied last chunk, fewer live nodes",
       [](GrammarState& s) {
         // An empty last chunk is still accepted as long as live_node_count drops from 7 to 6 to
         // match.
         s.chunks[2].live_count = 0;
         s.live_node_count = 6;
       },
       true},
      {"stored links", [](GrammarState& s) { s.links = grammar_node_links(s); }, false},
      {"chunks out of order", [](GrammarState& s) { std::swap(s.chunks[0].order, s.chunks[1].order); }, false},
      {"a chunk id that is not its index", [](GrammarState& s) { s.chunks[1].chunk_id = 2; }, false},
      {"a gap between chunks", [](GrammarState& s) { s.chunks[1].head = 4; s.chunks[1].live_count = 2; }, false},
      {"live count past the tail", [](GrammarState& s) { s.chunks[0].live_count = 4; }, false},
      {"tail before head", [](GrammarState& s) { s.chunks[1].tail = 2; }, false},
      {"more live nodes than the chunks hold", [](GrammarState& s) { s.live_node_count = 8; }, false},
  };
  for (const Case& c : cases) {
    // Each case changes the state, so a fresh state is built every time.
    GrammarState state = build_grammar_state(fixture.profile, options);
    ASSERT_EQ(state.chunks.size(), 3u);
    c.change(state);
    EXPECT_EQ(grammar_nodes_in_live_order(state), c.want) << c.name;
  }
}

TEST(GrammarState, ExactReplaysOfOneTemplateShareOneSemanticMacro) {
  // X [A B C] Y [A B C] Z [D E], the bracketed stretches exact replays.
  GrammarFixture fixture(texts_of("XABCYABCZDE"));
  // The two templates give two macro definitions. The first template's two replays share one
  // definition and one new symbol.
  const GraphTemplateId first_template = fixture.add_graph_template();
  const GraphTemplateId second_template = fixture.add_graph_template();
  fixture.add_exact_replay(first_template, 1, 3);
  fixture.add_exact_replay(first_template, 5, 7);
  fixture.add_exact_replay(second_template, 9, 10);
  const ProtectedIntervalId window =
      fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 4, 8);
  const GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});

  // The first macro symbol is the first id after the interned symbol texts; the second macro takes
  // the next one.
  const std::uint32_t interned = static_cast<std::uint32_t>(fixture.profile.symbols.size());
  ASSERT_EQ(state.macro_defs->size(), 2u);
  const GrammarMacroDef& replay = state.macro_defs->at(0);
  EXPECT_EQ(replay.macro_def_id, 0u);
  EXPECT_EQ(replay.name, "ReplayUnit T1");
  EXPECT_EQ(replay.level, MacroLevel::semantic);
  EXPECT_EQ(replay.symbol, SymbolId{interned});
  EXPECT_EQ(replay.rhs, (std::vector<SymbolId>{fixture.symbol("A"), fixture.symbol("B"), fixture.symbol("C")}));
  EXPECT_EQ(replay.definition_len, 3u);
  EXPECT_EQ(replay.replace_count, 2u);
  // 4 here is 2 replacements times (3 - 1) nodes saved each. The single two-token replay below has
  // gain 1 = 1 * (2 - 1).
  EXPECT_EQ(replay.gain, 4);
  EXPECT_EQ(replay.first_pos, 1u);
  const GrammarMacroDef& other = state.macro_defs->at(1);
  EXPECT_EQ(other.name, "ReplayUnit T2");
  EXPECT_EQ(other.symbol, SymbolId{interned + 1});
  EXPECT_EQ(other.replace_count, 1u);
  EXPECT_EQ(other.gain, 1);
  EXPECT_EQ(other.first_pos, 9u);
  EXPECT_EQ(state.next_symbol, SymbolId{interned + 2});

  struct NodeWant {
    std::uint32_t macro_def_id;
    std::uint64_t source_begin, source_end;
  };
  // The eleven tokens collapse to six nodes: X, ABC, Y, ABC, Z, DE. Each replay node spans its
  // source tokens, so ABC at 1..3 becomes [1, 4).
  const NodeWant want[] = {{kNoGrammarId, 0, 1}, {0, 1, 4}, {kNoGrammarId, 4, 5}, {0, 5, 8},
                           {kNoGrammarId, 8, 9}, {1, 9, 11}};
  ASSERT_EQ(state.nodes.size(), 6u);
  EXPECT_EQ(state.live_node_count, 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const GrammarNode& node = state.nodes[i];
    EXPECT_EQ(node.macro_def_id, want[i].macro_def_id) << i;
    EXPECT_EQ(node.source_begin, want[i].source_begin) << i;
    EXPECT_EQ(node.source_end, want[i].source_end) << i;
    EXPECT_EQ(node.start_ns, 10 * static_cast<std::int64_t>(want[i].source_begin)) << i;
    // A merged node starts at its first token's start and ends at its last token's end. For [1, 4)
    // that is 10 and 10*3+5 = 35.
    EXPECT_EQ(node.end_ns, 10 * static_cast<std::int64_t>(want[i].source_end - 1) + 5) << i;
    if (want[i].macro_def_id != kNoGrammarId) {
      EXPECT_EQ(node.symbol, state.macro_defs->at(want[i].macro_def_id).symbol) << i;
    }
  }
  // The collapsed replays are no longer constraints; the window still is.
  ASSERT_EQ(state.protected_intervals->size(), 1u);
  // window is compared by the id add_interval returned, because the replay intervals were added
  // before it.
  EXPECT_EQ(state.protected_intervals->at(0).protected_interval_id, window);
}

TEST(GrammarState, ReplaysOfOneTemplateMustReplayOneBody) {
  // Both replays use the same template, but their bodies are A B C and A B D, so the build is
  // refused.
  GrammarFixture fixture(texts_of("ABCABD"));
  const GraphTemplateId graph = fixture.add_graph_template();
  fixture.add_exact_replay(graph, 0, 2);
  fixture.add_exact_replay(graph, 3, 5);
  EXPECT_EQ(message_of([&] { build_grammar_state(fixture.profile, GrammarStateOptions{}); }),
            "graph template has inconsistent semantic token bodies");
}

// With a token symbol set just below the 32-bit maximum, no id above it is left for the macro, so
// the build throws overflow_error.
TEST(GrammarState, SemanticMacroNeedsAFreeSymbol) {
  GrammarFixture fixture(texts_of("XABC"));
  fixture.add_exact_replay(fixture.add_graph_template(), 1, 3);
  fixture.profile.tokens.at(TokenId{0}).symbol = SymbolId{0xFFFFFFFEu};
  EXPECT_THROW(build_grammar_state(fixture.profile, GrammarStateOptions{}), std::overflow_error);
  EXPECT_EQ(message_of([&] { build_grammar_state(fixture.profile, GrammarStateOptions{}); }),
            "symbol id space exhausted");
}

TEST(GrammarState, ExactReplaysMayNotOverlap) {
  GrammarFixture fixture(texts_of("ABCDEFGH"));
  const GraphTemplateId graph = fixture.add_graph_template();
  fixture.add_exact_replay(graph, 2, 5);
  fixture.add_exact_replay(fixture.add_graph_template(), 6, 7);
  // Eight tokens with C D E F and G H collapsed leave A, B and the two replays: four nodes.
  EXPECT_EQ(build_grammar_state(fixture.profile, GrammarStateOptions{}).nodes.size(), 4u);
  // The same unit's interval recorded twice.
  fixture.add_interval(ProtectedIntervalKind::graph_replay_unit, IntervalBoundaryPolicy::no_cross, 2, 5);
  EXPECT_EQ(message_of([&] { build_grammar_state(fixture.profile, GrammarStateOptions{}); }),
            "exact replay intervals overlap");
}

// Each case leaves a protected interval on positions 1..3 that does not qualify as an exact
// replay. It must stay as plain interval 0, and token 1 must remain a node of its own instead of
// being merged.
TEST(GrammarState, IntervalsThatAreNoExactReplayStayPlain) {
  struct Case {
    const char* name;
    std::function<void(GrammarFixture&)> setup;
  };
  const Case cases[] = {
      {"a user window",
       [](GrammarFixture& f) {
         f.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 1, 3);
       }},
      {"first token without an anchor",
       [](GrammarFixture& f) {
         f.add_exact_replay(f.add_graph_template(), 1, 3);
         // In this fixture anchor ids equal token positions, so AnchorId{3} is the last token of
         // the 1..3 span and AnchorId{2} is the middle one.
         f.profile.tokens.at(TokenId{1}).anchor_id = AnchorId{};
       }},
      {"last anchor of no replay unit",
       [](GrammarFixture& f) {
         f.add_exact_replay(f.add_graph_template(), 1, 3);
         f.profile.anchors.at(AnchorId{3}).replay_unit_id = ReplayUnitId{};
       }},
      {"unit without a composition region",
       [](GrammarFixture& f) {
         const ReplayUnitId unit = f.add_exact_replay(f.add_graph_template(), 1, 3);
         f.profile.replay_units.at(unit).replay_composition_region_id = ReplayCompositionRegionId{};
       }},
      {"another stream's collective inside the unit's span",
       [](GrammarFixture& f) {
         f.add_exact_replay(f.add_graph_template(), 1, 3);
         f.profile.anchors.at(AnchorId{2}).replay_unit_id = ReplayUnitId{};
       }},
      {"another unit's anchor inside the span",
       [](GrammarFixture& f) {
         const GraphTemplateId graph = f.add_graph_template();
         f.add_exact_replay(graph, 1, 3);
         // A one-token replay on Y creates a second unit, so the middle anchor of the first span
         // can point at it.
         const ReplayUnitId other = f.add_exact_replay(graph, 4, 4);
         f.profile.anchors.at(AnchorId{2}).replay_unit_id = other;
       }},
  };
  for (const Case& c : cases) {
    GrammarFixture fixture(texts_of("XABCYZ"));
    c.setup(fixture);
    const GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
    bool plain_kept = false;
    for (const MappedProtectedInterval& interval : *state.protected_intervals) {
      plain_kept = plain_kept || (interval.protected_interval_id == ProtectedIntervalId{0} && interval.first_pos == 1 &&
                                  interval.last_pos == 3);
    }
    EXPECT_TRUE(plain_kept) << c.name;
    EXPECT_EQ(state.nodes[1].macro_def_id, kNoGrammarId) << c.name;
    EXPECT_EQ(state.nodes[1].source_end, 2u) << c.name;
  }
}

// Unlike the cleared links above, which leave the interval plain, these changes make the build
// throw. Ids pointing past their tables, or evidence that is not an exact, complete composition,
// each give the message listed with the case.
TEST(GrammarState, DanglingOrInexactReplayEvidenceIsRefused) {
  const std::string invalid = "exact replay interval references invalid semantic evidence";
  const std::string incomplete = "exact replay interval is not a complete composition";
  struct Case {
    const char* name;
    std::function<void(NativeIr&)> corrupt;
    std::string want;
  };
  const Case cases[] = {
      {"region id past the regions",
       [](NativeIr& p) { p.replay_units.at(ReplayUnitId{0}).replay_composition_region_id = ReplayCompositionRegionId{9}; },
       invalid},
      {"no graph template", [](NativeIr& p) { p.replay_units.at(ReplayUnitId{0}).graph_template_id = GraphTemplateId{}; },
       invalid},
      {"graph template past the templates",
       [](NativeIr& p) { p.replay_units.at(ReplayUnitId{0}).graph_template_id = GraphTemplateId{1}; }, invalid},
      {"region not a recognised pattern",
       [](NativeIr& p) {
         p.replay_composition_regions.at(ReplayCompositionRegionId{0}).status =
             ReplayCompositionStatus::unrecognized_incomplete_tail;
       },
       incomplete},
      {"no launch observed",
       [](NativeIr& p) {
         auto& region = p.replay_composition_regions.at(ReplayCompositionRegionId{0});
         // Zero launches are refused even when the observed and expected counts agree.
         region.observed_launch_count = region.expected_launch_count = 0;
       },
       incomplete},
      {"fewer launches than expected",
       [](NativeIr& p) { p.replay_composition_regions.at(ReplayCompositionRegionId{0}).expected_launch_count = 2; },
       incomplete},
      {"no candidate",
       [](NativeIr& p) {
         p.replay_composition_regions.at(ReplayCompositionRegionId{0}).candidate_id = ReplayCompositionCandidateId{};
       },
       incomplete},
      {"candidate past the candidates",
       [](NativeIr& p) {
         p.replay_composition_regions.at(ReplayCompositionRegionId{0}).candidate_id = ReplayCompositionCandidateId{5};
       },
       incomplete},
      {"unit's anchors are not the interval's ends",
       [](NativeIr& p) { p.replay_units.at(ReplayUnitId{0}).last_anchor_id = AnchorId{2}; }, incomplete},
      {"candidate counts are not exact",
       [](NativeIr& p) {
         p.replay_composition_candidates.at(ReplayCompositionCandidateId{0}).segment_launch_count = 2;
       },
       "exact replay interval lacks structurally exact composition"},
      {"anchor id past the anchors", [](NativeIr& p) { p.tokens.at(TokenId{1}).anchor_id = AnchorId{40}; },
       "AnchorId is out of range"},
      {"replay unit id past the units",
       [](NativeIr& p) {
         // Both end anchors of the span point at the same out-of-range unit.
         p.anchors.at(AnchorId{1}).replay_unit_id = ReplayUnitId{7};
         p.anchors.at(AnchorId{3}).replay_unit_id = ReplayUnitId{7};
       },
       "ReplayUnitId is out of range"},
  };
  for (const Case& c : cases) {
    GrammarFixture fixture(texts_of("XABCY"));
    fixture.add_exact_replay(fixture.add_graph_template(), 1, 3);
    c.corrupt(fixture.profile);
    EXPECT_EQ(message_of([&] { build_grammar_state(fixture.profile, GrammarStateOptions{}); }), c.want) << c.name;
  }
}

TEST(GrammarState, TokenIdentitiesFormSegments) {
  GrammarFixture fixture(texts_of("ABCDEF"));
  GrammarStateOptions options;
  // Neighbouring tokens with the same non-empty identity share a segment, and each empty identity
  // gets a segment of its own. Numbering starts at 1, which gives 1, 1, 2, 3, 4, 4.
  options.token_identities = {"s1", "s1", "", "", "s2", "s2"};
  const GrammarState state = build_grammar_state(fixture.profile, options);
  EXPECT_EQ(*state.segment_of_position, (std::vector<std::uint64_t>{1, 1, 2, 3, 4, 4}));
}

// The fixture's protected interval covers positions 1 and 2. With partition_by set to
// scheduler_step, both positions must carry the same non-empty identity.
TEST(GrammarState, PartitionRuleNeedsConsistentIdentities) {
  struct Case {
    const char* name;
    bool partitioned;
    std::vector<std::string> identities;
    const char* want;  // nullptr: accepted
  };
  // The fixture protects positions [1, 2].
  const Case cases[] = {
      {"partition without identities", true, {}, "partition rule requires token identities"},
      {"fewer identities than tokens", false, {"a", "a"}, "token partition count differs from token count"},
      {"interval across two steps", true, {"a", "a", "b", "b"},
       "scheduler_step protected replay has missing or conflicting step identity"},
      {"interval starting at an unknown step", true, {"a", "", "", "b"},
       "scheduler_step protected replay has missing or conflicting step identity"},
      {"interval inside one step", true, {"a", "b", "b", "c"}, nullptr},
      {"across two steps without a partition rule", false, {"a", "a", "b", "b"}, nullptr},
  };
  for (const Case& c : cases) {
    GrammarFixture fixture(texts_of("ABCD"));
    fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 1, 2);
    GrammarStateOptions options;
    if (c.partitioned) options.match_rules.partition_by = "scheduler_step";
    options.token_identities = c.identities;
    if (c.want == nullptr) {
      EXPECT_NO_THROW(build_grammar_state(fixture.profile, options)) << c.name;
    } else {
      EXPECT_EQ(message_of([&] { build_grammar_state(fixture.profile, options); }), c.want) << c.name;
    }
  }
}

TEST(GrammarState, MarkerRulesMapTokenSymbols) {
  // The "_" text gives a token with no symbol, as the "no symbols at all" case further down shows.
  GrammarFixture fixture(texts_of("AB_SCB"));
  GrammarStateOptions options;
  options.match_rules.ordered_markers = {{"order", "B", "A"}, {"same", "C", "C"}, {"absent", "Q", "R"}};
  options.match_rules.suffix_markers = {{"sync", "S"}};
  const GrammarState state = build_grammar_state(fixture.profile, options);
  const SymbolId a = fixture.symbol("A"), b = fixture.symbol("B"), c = fixture.symbol("C"), s = fixture.symbol("S");
  ASSERT_EQ(state.ordered_marker_deltas->size(), 3u);
  // For an ordered marker, its first symbol gets +1 and its second gets -1. When both name C, only
  // a single -1 entry for C is left. Markers naming symbols absent from the tokens produce an
  // empty delta list.
  EXPECT_EQ(state.ordered_marker_deltas->at(0), (OrderedMarkerDeltas{{b, 1}, {a, -1}}));
  EXPECT_EQ(state.ordered_marker_deltas->at(1), (OrderedMarkerDeltas{{c, -1}}));
  EXPECT_TRUE(state.ordered_marker_deltas->at(2).empty());
  ASSERT_EQ(state.suffix_marker_flags->size(), 1u);
  // The suffix marker list has one entry for each distinct token symbol, and only S is flagged.
  EXPECT_EQ(state.suffix_marker_flags->at(0), (SuffixMarkerSymbols{{a, false}, {b, false}, {s, true}, {c, false}}));
}

// next_symbol is above both the interned texts and the largest token symbol. AB plus one extra
// text gives 3, and a token symbol of 41 gives 42. With no symbols at all it is still 1.
TEST(GrammarState, MacroSymbolsStartAboveTokensAndInternedTexts) {
  struct Case {
    const char* name;
    const char* tokens;
    std::function<void(NativeIr&)> setup;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"interned texts beyond the token symbols", "AB", [](NativeIr& p) { p.symbols.intern("cudaLaunchKernel"); }, 3},
      {"a token symbol beyond the interned texts", "AB",
       [](NativeIr& p) { p.tokens.at(TokenId{1}).symbol = SymbolId{41}; }, 42},
      {"no symbols at all", "__", [](NativeIr&) {}, 1},
  };
  for (const Case& c : cases) {
    GrammarFixture fixture(texts_of(c.tokens));
    c.setup(fixture.profile);
    EXPECT_EQ(build_grammar_state(fixture.profile, GrammarStateOptions{}).next_symbol, SymbolId{c.want}) << c.name;
  }
}

TEST(GrammarState, EnumerationWords) {
  EXPECT_EQ(grammar_stage_name(GrammarStage::init), "init");
  EXPECT_EQ(grammar_stage_name(GrammarStage::macro_run_fold), "macro_run_fold");
  EXPECT_EQ(grammar_stage_name(GrammarStage::error), "error");
  // Values past the last enumerator map to "unknown" for both GrammarStage and MacroLevel.
  EXPECT_EQ(grammar_stage_name(static_cast<GrammarStage>(6)), "unknown");
  EXPECT_EQ(macro_level_name(MacroLevel::RP), "RP");
  EXPECT_EQ(macro_level_name(MacroLevel::LP), "LP");
  EXPECT_EQ(macro_level_name(MacroLevel::semantic), "semantic");
  EXPECT_EQ(macro_level_name(static_cast<MacroLevel>(3)), "unknown");
}

}  // namespace
}  // namespace quillmoth
