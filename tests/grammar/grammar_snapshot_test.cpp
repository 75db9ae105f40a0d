/*
 * Tests build_grammar_snapshot and the dense view built from a snapshot. Nodes are laid out in
 * chunk order with dense indexes, and inconsistent chunk and link bookkeeping is refused with
 * exact messages. A snapshot stays unchanged when its state is edited later. Segments bound spans,
 * and span_satisfies_match_rules applies the ordered and suffix marker rules. Each test builds a
 * state from a GrammarFixture through snapshot_state_of, may edit it by hand, and then snapshots
 * it.
 */
#include "grammar/grammar_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/grammar_dense_view.hpp"
#include "grammar_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_macro;
using testing::GrammarFixture;
using testing::texts_of;
using testing::message_of;

// per_chunk sets the chunk size. Identities, when given, split positions into segments that spans
// may not cross.
GrammarState snapshot_state_of(const GrammarFixture& fixture, std::uint64_t per_chunk, const MatchRules& rules = {},
                      std::vector<std::string> identities = {}) {
  GrammarStateOptions options;
  options.target_nodes_per_chunk = per_chunk;
  options.worker_count = 2;
  options.match_rules = rules;
  options.token_identities = std::move(identities);
  return build_grammar_state(fixture.profile, options);
}

// Node ids in the snapshot's dense order.
std::vector<std::uint32_t> node_ids_of(const GrammarSnapshot& snapshot) {
  std::vector<std::uint32_t> ids;
  for (const SnapshotNode& node : snapshot.nodes) ids.push_back(node.node_id);
  return ids;
}

// Ten nodes at four per chunk give chunks of 4, 4 and 2, so node i lies in chunk i / 4 and there
// are three chunks.
TEST(GrammarSnapshot, FreshStateLaysOutNodesInPositionOrder) {
  GrammarFixture fixture(texts_of("ABCDEFGHIJ"));
  const GrammarState state = snapshot_state_of(fixture, 4);
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  ASSERT_EQ(snapshot.nodes.size(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const SnapshotNode& node = snapshot.nodes[i];
    EXPECT_EQ(node.node_id, i);
    EXPECT_EQ(node.dense_index, i);
    EXPECT_EQ(node.chunk_id, i / 4);
    EXPECT_EQ(node.symbol, state.nodes[i].symbol);
    EXPECT_EQ(node.source_begin, i);
    EXPECT_EQ(node.end_ns, state.nodes[i].end_ns);
    EXPECT_EQ(snapshot_dense_index(snapshot, i), i);
  }
  EXPECT_EQ(snapshot.stage, GrammarStage::run_fold);
  EXPECT_EQ(snapshot.generation, 0u);
  EXPECT_EQ(snapshot.chunks.size(), 3u);
  EXPECT_EQ(snapshot.chunk_summaries.size(), 3u);
  EXPECT_EQ(snapshot.config->full_discovery_cap, 50000u);

  // The view is a set of columns indexed by dense index. Node 3 is token D, which spans [30, 35)
  // and source positions [3, 4).
  const GrammarDenseView view = build_grammar_dense_view(snapshot);
  EXPECT_EQ(view.generation, 0u);
  ASSERT_EQ(view.node_ids.size(), 10u);
  EXPECT_EQ(view.symbols[3], fixture.symbol("D"));
  // A plain token node has no macro definition.
  EXPECT_EQ(view.macro_def_ids[3], kNoGrammarId);
  EXPECT_EQ(view.start_ns[3], 30);
  EXPECT_EQ(view.end_ns[3], 35);
  EXPECT_EQ(view.source_begins[3], 3u);
  EXPECT_EQ(view.source_ends[3], 4u);
  EXPECT_EQ(dense_view_index(view, 7), 7u);
}

TEST(GrammarSnapshot, ChunksAreLaidOutByTheirOrder) {
  GrammarFixture fixture(texts_of("ABCDEF"));
  GrammarState state = snapshot_state_of(fixture, 2);
  // Orders 2, 0, 1 put chunk 1 (nodes 2 and 3) first and chunk 0 (nodes 0 and 1) last, so node 0
  // lands at dense index 4.
  state.chunks[0].order = 2;
  state.chunks[1].order = 0;
  state.chunks[2].order = 1;
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  EXPECT_EQ(node_ids_of(snapshot), (std::vector<std::uint32_t>{2, 3, 4, 5, 0, 1}));
  EXPECT_EQ(snapshot_dense_index(snapshot, 0), 4u);
  EXPECT_EQ(snapshot.nodes[4].dense_index, 4u);
}

TEST(GrammarSnapshot, NodesOffTheLiveListsHaveNoDenseIndex) {
  GrammarFixture fixture(texts_of("ABCD"));
  GrammarState state = snapshot_state_of(fixture, 4);
  // Drops node 3 by hand. It is marked dead, the list ends at node 2, and the tail and both live
  // counts are updated, so the bookkeeping still holds together and the snapshot accepts it.
  state.links = grammar_node_links(state);
  state.links[3].live = false;
  state.links[2].next = kNoGrammarId;
  state.chunks[0].tail = 2;
  state.chunks[0].live_count = 3;
  state.live_node_count = 3;
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const GrammarDenseView view = build_grammar_dense_view(snapshot);
  EXPECT_EQ(snapshot.nodes.size(), 3u);
  // An in-range dead node gives "not live", while id 4 (past the four nodes) and kNoGrammarId give
  // "invalid node id". The view reports that case with the snapshot's message.
  EXPECT_EQ(message_of([&] { snapshot_dense_index(snapshot, 3); }), "grammar node is not live in snapshot");
  EXPECT_EQ(message_of([&] { dense_view_index(view, 3); }), "grammar node is not live in dense view");
  for (const std::uint32_t id : {4u, kNoGrammarId}) {
    EXPECT_EQ(message_of([&] { snapshot_dense_index(snapshot, id); }), "grammar snapshot references invalid node id");
    EXPECT_EQ(message_of([&] { dense_view_index(view, id); }), "grammar snapshot references invalid node id");
  }
}

TEST(GrammarSnapshot, InconsistentChunkBookkeepingIsRefused) {
  // stored: the links are stored per node before the damage; otherwise each
  // chunk's list is its ids from head to tail and the chunk records alone
  // must hold together.
  struct Case {
    const char* name;
    bool stored;
    std::function<void(GrammarState&)> corrupt;
    // The exact message that std::invalid_argument must carry.
    const char* want;
  };
  // Eight nodes in two chunks of four: 0-3 and 4-7.
  const Case cases[] = {
      {"head past the nodes", true, [](GrammarState& s) { s.chunks[1].head = 8; },
       "grammar snapshot references invalid node id"},
      {"next past the nodes", true, [](GrammarState& s) { s.links[1].next = 99; },
       "grammar snapshot references invalid node id"},
      {"dead node on a list", true, [](GrammarState& s) { s.links[2].live = false; },
       "grammar snapshot encountered dead live-list node"},
      {"list runs into the next chunk", true, [](GrammarState& s) { s.links[3].next = 4; },
       "grammar snapshot encountered node owned by another chunk"},
      {"node carries another chunk", true, [](GrammarState& s) { s.links[6].chunk_id = 0; },
       "grammar snapshot encountered node owned by another chunk"},
      {"list loops back", true, [](GrammarState& s) { s.links[3].next = 1; },
       "grammar snapshot encountered duplicate live node"},
      {"live_count one less than the list", true, [](GrammarState& s) { s.chunks[0].live_count = 3; },
       "grammar snapshot chunk live list exceeds live_count"},
      {"live_count one more than the list", true, [](GrammarState& s) { s.chunks[0].live_count = 5; },
       "grammar snapshot chunk live_count does not match live list"},
      {"live chunk without a head", true, [](GrammarState& s) { s.chunks[1].head = kNoGrammarId; },
       "grammar snapshot chunk live_count does not match live list"},
      {"tail is not the list's last node", true, [](GrammarState& s) { s.chunks[0].tail = 2; },
       "grammar snapshot chunk last node does not match live list"},
      {"state counts more live nodes", true, [](GrammarState& s) { s.live_node_count = 9; },
       "grammar snapshot global live_count does not match chunks"},
      {"chunk emptied but its nodes counted", true, [](GrammarState& s) { s.chunks[1].live_count = 0; },
       "grammar snapshot global live_count does not match chunks"},
      {"no chunks at all", true, [](GrammarState& s) { s.chunks.clear(); },
       "grammar snapshot global live_count does not match chunks"},
      {"implicit: head past the nodes", false, [](GrammarState& s) { s.chunks[1].head = 8; },
       "grammar snapshot references invalid node id"},
      {"implicit: tail short of live_count", false, [](GrammarState& s) { s.chunks[0].tail = 2; },
       "grammar snapshot chunk live_count does not match live list"},
      {"implicit: live_count short of the tail", false, [](GrammarState& s) { s.chunks[0].live_count = 3; },
       "grammar snapshot chunk live list exceeds live_count"},
      {"implicit: chunks overlap", false, [](GrammarState& s) { s.chunks[1].head = 3; },
       "grammar snapshot encountered duplicate live node"},
      {"implicit: state counts more live nodes", false, [](GrammarState& s) { s.live_node_count = 9; },
       "grammar snapshot global live_count does not match chunks"},
  };
  // Among the cases, live_count 3 against a four-node list trips the "exceeds" check, while 5, or
  // a live chunk with no head, leaves the list short of the count. Without stored links, moving
  // chunk 1's head to 3 makes it claim node 3 too, hence "duplicate".
  GrammarFixture fixture(texts_of("ABCDEFGH"));
  for (const Case& c : cases) {
    // Each case starts from a fresh state, so the damage done by one case never carries into the
    // next.
    GrammarState state = snapshot_state_of(fixture, 4);
    // A fresh state stores no per-node links; the implicit cases rely on that.
    ASSERT_TRUE(state.links.empty());
    if (c.stored) state.links = grammar_node_links(state);
    c.corrupt(state);
    // A case passes only when the build throws std::invalid_argument with the exact message. A
    // build that succeeds is recorded as a failure, and any other exception type escapes and fails
    // the test.
    try {
      build_grammar_snapshot(state);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.want) << c.name;
    }
  }
}

TEST(GrammarSnapshot, SnapshotKeepsItsGenerationWhenTheStateMovesOn) {
  GrammarFixture fixture(texts_of("AB"));
  GrammarState state = snapshot_state_of(fixture, 4);
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  // These edits come after the snapshot: a new macro, a changed node symbol and a later
  // generation. The snapshot keeps its empty macro list, its old symbol and generation 0, while a
  // new snapshot sees the macro.
  add_macro(state, MacroLevel::RP, {fixture.symbol("A"), fixture.symbol("B")});
  state.nodes[0].symbol = SymbolId{77};
  state.generation = 1;
  EXPECT_TRUE(snapshot.macro_defs->empty());
  EXPECT_EQ(snapshot.nodes[0].symbol, fixture.symbol("A"));
  EXPECT_EQ(snapshot.generation, 0u);
  EXPECT_EQ(build_grammar_snapshot(state).macro_defs->size(), 1u);
}

TEST(GrammarSnapshot, SegmentsBoundSpans) {
  GrammarFixture fixture(texts_of("ABC"));
  const GrammarSnapshot unsegmented = build_grammar_snapshot(snapshot_state_of(fixture, 4));
  // Without identities every span counts as inside one segment, even an empty one (2,2) or one
  // past the three nodes (5,9).
  EXPECT_TRUE(unsegmented.span_within_one_segment(0, 3));
  EXPECT_TRUE(unsegmented.span_within_one_segment(2, 2));
  EXPECT_TRUE(unsegmented.span_within_one_segment(5, 9));

  const GrammarSnapshot segmented = build_grammar_snapshot(snapshot_state_of(fixture, 4, {}, {"s", "s", "t"}));
  // Identities s, s, t give segment ids 1, 1, 2 by position.
  EXPECT_EQ(*segmented.segment_of_position, (std::vector<std::uint64_t>{1, 1, 2}));
  EXPECT_TRUE(segmented.span_within_one_segment(0, 2));
  EXPECT_FALSE(segmented.span_within_one_segment(1, 3));
  // With segments, an empty span is refused, and so is a span that reaches past the nodes, such as
  // (2,4).
  EXPECT_FALSE(segmented.span_within_one_segment(1, 1));
  EXPECT_FALSE(segmented.span_within_one_segment(2, 4));
  // span_satisfies_match_rules applies the segment bound too, so (1,3), which crosses from s into
  // t, fails.
  EXPECT_TRUE(span_satisfies_match_rules(segmented, 0, 2));
  EXPECT_FALSE(span_satisfies_match_rules(segmented, 1, 3));
}

TEST(GrammarSnapshot, OrderedMarkersRefuseAnAfterBeforeItsBefore) {
  GrammarFixture fixture(texts_of("ABAXB"));
  MatchRules rules;
  // B is the before marker and A the after marker.
  rules.ordered_markers = {{"step", "B", "A"}};
  GrammarState state = snapshot_state_of(fixture, 4, rules);
  const SymbolId a = fixture.symbol("A"), b = fixture.symbol("B"), x = fixture.symbol("X");
  const SymbolId balanced = add_macro(state, MacroLevel::RP, {b, x, a});
  const SymbolId two_before = add_macro(state, MacroLevel::LP, {b, b});
  const SymbolId nested = add_macro(state, MacroLevel::RP, {two_before, a});
  const SymbolId semantic = add_macro(state, MacroLevel::semantic, {b});
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  // One delta table per ordered rule. In the expected values B counts +1, B X A nets to 0, and B B
  // counts 2. The nested (B B) A comes to 1, and the semantic macro counts 0 even though it holds
  // B.
  const OrderedMarkerDeltas& deltas = snapshot.ordered_marker_deltas.at(0);
  EXPECT_EQ(deltas.at(balanced), 0);
  EXPECT_EQ(deltas.at(two_before), 2);
  EXPECT_EQ(deltas.at(nested), 1);
  EXPECT_EQ(deltas.at(semantic), 0);
  EXPECT_EQ(deltas.at(b), 1);

  struct Case {
    std::uint64_t begin, end;
    bool want;
  };
  // Nodes: A B A X B.
  const Case cases[] = {{0, 2, false}, {1, 3, true}, {0, 1, true}, {2, 5, false}, {3, 5, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(span_satisfies_match_rules(snapshot, c.begin, c.end), c.want) << c.begin << ".." << c.end;
  }
}

TEST(GrammarSnapshot, SuffixMarkersMustEndTheSpan) {
  GrammarFixture fixture(texts_of("XMMXX"));
  MatchRules rules;
  rules.suffix_markers = {{"sync", "M"}};
  GrammarState state = snapshot_state_of(fixture, 4, rules);
  const SymbolId x = fixture.symbol("X"), m = fixture.symbol("M");
  const SymbolId ends_in_marker = add_macro(state, MacroLevel::RP, {x, m});
  const SymbolId markers_only = add_macro(state, MacroLevel::LP, {m, m});
  const SymbolId marker_then_plain = add_macro(state, MacroLevel::RP, {markers_only, x});
  const SymbolId semantic = add_macro(state, MacroLevel::semantic, {m});
  // An RP macro with an empty right-hand side, so it holds neither a marker nor plain work.
  const SymbolId empty = add_macro(state, MacroLevel::RP, {});
  // Node 3 becomes the macro X M, so a span ending there ends in a marker.
  state.nodes[3].symbol = ends_in_marker;
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const SnapshotSuffixMarkers& flags = snapshot.suffix_marker_flags;
  // Across these cases the first flag is set when the expansion holds M, and the second when it
  // holds other work. The third is cleared only for (M M) X, where plain work follows the markers.
  // A semantic macro flags like plain X.
  EXPECT_EQ(flags.find(0, x), (SuffixFlags{false, true, true}));
  EXPECT_EQ(flags.find(0, m), (SuffixFlags{true, false, true}));
  EXPECT_EQ(flags.find(0, ends_in_marker), (SuffixFlags{true, true, true}));
  EXPECT_EQ(flags.find(0, markers_only), (SuffixFlags{true, false, true}));
  EXPECT_EQ(flags.find(0, marker_then_plain), (SuffixFlags{true, true, false}));
  EXPECT_EQ(flags.find(0, semantic), (SuffixFlags{false, true, true}));
  EXPECT_EQ(flags.find(0, empty), (SuffixFlags{false, false, true}));
  // An invalid symbol has no entry.
  EXPECT_FALSE(flags.find(0, SymbolId{}).has_value());

  struct Case {
    std::uint64_t begin, end;
    bool want;
  };
  // Nodes: X M M [X M] X.
  const Case cases[] = {{0, 3, true}, {2, 4, false}, {3, 5, false}, {0, 4, false}, {0, 1, true}, {1, 3, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(span_satisfies_match_rules(snapshot, c.begin, c.end), c.want) << c.begin << ".." << c.end;
  }
}

TEST(GrammarSnapshot, MarkerRulesReadingPastTheNodesAreOutOfRange) {
  GrammarFixture fixture(texts_of("XM"));
  MatchRules rules;
  rules.suffix_markers = {{"sync", "M"}};
  const GrammarSnapshot snapshot = build_grammar_snapshot(snapshot_state_of(fixture, 4, rules));
  // With a suffix rule, the span (1,3) reads past the two nodes and throws std::out_of_range. With
  // no rules, the same span passes without reading any node.
  EXPECT_THROW(span_satisfies_match_rules(snapshot, 1, 3), std::out_of_range);
  const GrammarSnapshot unruled = build_grammar_snapshot(snapshot_state_of(fixture, 4));
  EXPECT_TRUE(span_satisfies_match_rules(unruled, 1, 3));
}

}  // namespace
}  // namespace quillmoth
