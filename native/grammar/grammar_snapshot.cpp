/*
 * Turns a grammar state into a flat snapshot. Chunks are walked in (order, chunk_id) order, and
 * each live list is checked against its chunk's head, tail, live count and ownership. Every live
 * node is appended to a dense array, with a reverse map from node id to dense index. The marker
 * tables are extended with every macro definition so the match rules can judge spans holding macro
 * symbols. Span queries then work on half-open dense ranges, and any inconsistency throws
 * std::invalid_argument with a message naming it.
 */
#include "grammar/grammar_snapshot.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "model/huge_pages.hpp"

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

SuffixFlags terminal_suffix_flags(bool is_marker) { return {is_marker, !is_marker, true}; }

SnapshotNode snapshot_node(std::uint32_t id, const GrammarNode& node, std::uint32_t chunk_id,
                           std::uint64_t dense_index) {
  return {id, node.symbol, node.macro_def_id, node.source_begin, node.source_end,
          node.start_ns, node.end_ns, chunk_id, dense_index};
}

// Visits one chunk's live list, checking it against the chunk's bookkeeping;
// `seen` marks the nodes visited so far.
void walk_chunk(const GrammarState& state, const GrammarChunk& chunk, std::vector<bool>& seen,
                const std::function<void(std::uint32_t, const GrammarNode&, std::uint32_t)>& visit) {
  // Callers skip chunks with no live nodes, so a missing head here means the count and the list
  // disagree.
  if (chunk.head == kNoGrammarId) fail("grammar snapshot chunk live_count does not match live list");
  std::uint64_t visited = 0;
  std::uint32_t last = kNoGrammarId;
  for (std::uint32_t id = chunk.head; id != kNoGrammarId;) {
    // When the links table is empty, only the node table bounds the id.
    if (id >= state.nodes.size() || (!state.links.empty() && id >= state.links.size())) {
      fail("grammar snapshot references invalid node id");
    }
    const GrammarNodeLink link = grammar_node_link(state, chunk, id);
    if (!link.live) fail("grammar snapshot encountered dead live-list node");
    if (link.chunk_id != chunk.chunk_id) fail("grammar snapshot encountered node owned by another chunk");
    // seen is shared across chunks, so this catches a node on two lists as well as a cycle within
    // one.
    if (seen[id]) fail("grammar snapshot encountered duplicate live node");
    seen[id] = true;
    visit(id, state.nodes[id], chunk.chunk_id);
    // Counting during the walk fails as soon as the list runs past live_count.
    if (++visited > chunk.live_count) fail("grammar snapshot chunk live list exceeds live_count");
    last = id;
    id = link.next;
  }
  if (visited < chunk.live_count) fail("grammar snapshot chunk live_count does not match live list");
  if (last != chunk.tail) fail("grammar snapshot chunk last node does not match live list");
}

}  // namespace

std::optional<SuffixFlags> SnapshotSuffixMarkers::find(std::size_t rule, SymbolId symbol) const {
  // Macro flags are kept per rule and are checked first. A symbol without one falls back to the
  // terminal table, whose at throws std::out_of_range for a rule beyond it.
  if (rule < macros.size()) {
    if (const auto found = macros[rule].find(symbol); found != macros[rule].end()) return found->second;
  }
  const SuffixMarkerSymbols& symbols = terminals->at(rule);
  if (const auto found = symbols.find(symbol); found != symbols.end()) return terminal_suffix_flags(found->second);
  return std::nullopt;
}

void visit_live_nodes(const GrammarState& state, const std::function<void(std::uint32_t, const GrammarNode&, std::uint32_t)>& visit) {
  std::vector<std::size_t> chunk_order(state.chunks.size());
  std::iota(chunk_order.begin(), chunk_order.end(), std::size_t{0});
  // Ties on order fall back to chunk_id, so the dense order is fully determined.
  std::sort(chunk_order.begin(), chunk_order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(state.chunks[a].order, state.chunks[a].chunk_id) <
           std::tie(state.chunks[b].order, state.chunks[b].chunk_id);
  });
  std::vector<bool> seen(state.nodes.size(), false);
  std::uint64_t visited = 0;
  const auto count = [&](std::uint32_t id, const GrammarNode& node, std::uint32_t chunk_id) {
    ++visited;
    visit(id, node, chunk_id);
  };
  for (const std::size_t index : chunk_order) {
    const GrammarChunk& chunk = state.chunks[index];
    // Chunks with no live nodes are not walked, so their head and tail go unchecked.
    if (chunk.live_count != 0) walk_chunk(state, chunk, seen, count);
  }
  // After all chunks, the visited total must equal the state's live_node_count.
  if (visited != state.live_node_count) fail("grammar snapshot global live_count does not match chunks");
}

GrammarSnapshot build_grammar_snapshot(const GrammarState& state) {
  GrammarSnapshot snapshot;
  snapshot.config = state.config;
  snapshot.segment_of_position = state.segment_of_position;
  // This is a copy, because extend_marker_tables writes the macros' deltas into it.
  snapshot.ordered_marker_deltas = *state.ordered_marker_deltas;
  snapshot.suffix_marker_flags.terminals = state.suffix_marker_flags;
  snapshot.suffix_marker_flags.macros.resize(state.suffix_marker_flags->size());
  for (auto& flags : snapshot.suffix_marker_flags.macros) flags.reserve(state.macro_defs->size());
  // Definitions are folded in list order, so each sees the entries of the ones before it; a
  // right-hand symbol with no entry adds no delta and counts as plain.
  for (const GrammarMacroDef& def : *state.macro_defs) {
    extend_marker_tables(snapshot.ordered_marker_deltas, snapshot.suffix_marker_flags, def);
  }
  snapshot.stage = state.stage;
  snapshot.generation = state.generation;
  snapshot.chunks = state.chunks;
  snapshot.chunk_summaries = state.chunk_summaries;
  snapshot.macro_defs = state.macro_defs;
  snapshot.protected_intervals = state.protected_intervals;
  reserve_with_huge_pages(snapshot.dense_index_of_node, state.nodes.size());
  // Ids that are not live keep kNoPosition, which snapshot_dense_index rejects.
  snapshot.dense_index_of_node.assign(state.nodes.size(), kNoPosition);
  reserve_with_huge_pages(snapshot.nodes, std::min<std::uint64_t>(state.live_node_count, state.nodes.size()));

  visit_live_nodes(state, [&](std::uint32_t id, const GrammarNode& node, std::uint32_t chunk_id) {
    // The index is the number of nodes appended so far, so live nodes get 0, 1, 2, ... in walk
    // order.
    const std::uint64_t dense_index = snapshot.nodes.size();
    snapshot.nodes.push_back(snapshot_node(id, node, chunk_id, dense_index));
    snapshot.dense_index_of_node[id] = dense_index;
  });
  return snapshot;
}

std::uint64_t snapshot_dense_index(const GrammarSnapshot& snapshot, std::uint32_t node_id) {
  if (node_id == kNoGrammarId || node_id >= snapshot.dense_index_of_node.size()) {
    fail("grammar snapshot references invalid node id");
  }
  const std::uint64_t dense_index = snapshot.dense_index_of_node[node_id];
  if (dense_index == kNoPosition) fail("grammar node is not live in snapshot");
  return dense_index;
}

// With no segment table every span passes. Otherwise only the end tokens are compared: nodes
// covering tokens [4, 10) compare segments[4] with segments[9].
bool GrammarSnapshot::span_within_one_segment(std::uint64_t begin, std::uint64_t end) const {
  const std::vector<std::uint64_t>& segments = *segment_of_position;
  if (segments.empty()) return true;
  if (begin >= end || end > nodes.size()) return false;
  const std::uint64_t first_token = nodes[begin].source_begin;
  const std::uint64_t token_end = nodes[end - 1].source_end;
  // An empty token range, or one that runs past the segment table, never counts as within a
  // segment.
  if (first_token >= token_end || token_end > segments.size()) return false;
  return segments[first_token] == segments[token_end - 1];
}

namespace {

const SnapshotNode& span_node(const GrammarSnapshot& snapshot, std::uint64_t index) {
  if (index >= snapshot.nodes.size()) throw std::out_of_range("match-rule span reaches past the grammar snapshot");
  return snapshot.nodes[index];
}

}  // namespace

bool span_satisfies_match_rules(const GrammarSnapshot& snapshot, std::uint64_t begin, std::uint64_t end) {
  // Symbols are fetched lazily by offset, and an inverted span counts as length 0.
  if (!snapshot.segment_of_position->empty() && !snapshot.span_within_one_segment(begin, end)) return false;
  return symbols_satisfy_marker_rules(snapshot.ordered_marker_deltas, snapshot.suffix_marker_flags,
                                      end > begin ? end - begin : 0,
                                      [&](std::uint64_t i) { return span_node(snapshot, begin + i).symbol; });
}

void extend_marker_tables(std::vector<OrderedMarkerDeltas>& ordered, SnapshotSuffixMarkers& suffix,
                          const GrammarMacroDef& def) {
  // A semantic macro counts as plain work: no marker delta, no marker.
  for (OrderedMarkerDeltas& deltas : ordered) {
    // Example: a right side x y with deltas +1 and -1 gives the macro 0 in that table.
    std::int64_t sum = 0;
    if (def.level != MacroLevel::semantic) {
      for (const SymbolId symbol : def.rhs) {
        if (const auto found = deltas.find(symbol); found != deltas.end()) sum += found->second;
      }
    }
    deltas[def.symbol] = sum;
  }
  for (std::size_t rule = 0; rule < suffix.macros.size(); ++rule) {
    SuffixFlags flags;
    if (def.level == MacroLevel::semantic) {
      flags = {false, true, true};
    } else {
      for (const SymbolId symbol : def.rhs) {
        const SuffixFlags part = suffix.find(rule, symbol).value_or(SuffixFlags{false, true, true});
        // A plain part after a part with a marker clears the suffix test, so [marker, plain] fails
        // it while [plain, marker] passes this order rule; any part that fails the test itself
        // also clears it.
        flags.markers_form_suffix =
            flags.markers_form_suffix && part.markers_form_suffix && !(flags.contains_marker && part.contains_plain);
        flags.contains_marker = flags.contains_marker || part.contains_marker;
        flags.contains_plain = flags.contains_plain || part.contains_plain;
      }
    }
    suffix.macros[rule][def.symbol] = flags;
  }
}

}  // namespace quillmoth
