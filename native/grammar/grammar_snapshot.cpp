#include "grammar/grammar_snapshot.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// Extends each ordered-marker map by every macro symbol: the sum of its body's
// deltas (0 for semantic macros, which count as plain work). Bodies hold only
// earlier symbols, so one pass in creation order suffices.
std::vector<OrderedMarkerDeltas> extend_ordered_markers(const std::vector<OrderedMarkerDeltas>& terminals,
                                                        const std::vector<GrammarMacroDef>& defs) {
  std::vector<OrderedMarkerDeltas> maps = terminals;
  for (OrderedMarkerDeltas& deltas : maps) {
    for (const GrammarMacroDef& def : defs) {
      std::int64_t sum = 0;
      if (def.level != MacroLevel::semantic) {
        for (const SymbolId symbol : def.rhs) {
          if (const auto found = deltas.find(symbol); found != deltas.end()) sum += found->second;
        }
      }
      deltas[def.symbol] = sum;
    }
  }
  return maps;
}

SuffixFlags terminal_suffix_flags(bool is_marker) { return {is_marker, !is_marker, true}; }

// Suffix flags of every macro symbol under each rule, folded over its body.
SnapshotSuffixMarkers extend_suffix_markers(const SharedValue<std::vector<SuffixMarkerSymbols>>& terminals,
                                            const std::vector<GrammarMacroDef>& defs) {
  SnapshotSuffixMarkers markers;
  markers.terminals = terminals;
  markers.macros.resize(terminals->size());
  for (std::size_t rule = 0; rule < markers.macros.size(); ++rule) {
    auto& flags_of_macro = markers.macros[rule];
    flags_of_macro.reserve(defs.size());
    for (const GrammarMacroDef& def : defs) {
      SuffixFlags flags;
      if (def.level == MacroLevel::semantic) {
        flags = {false, true, true};
      } else {
        for (const SymbolId symbol : def.rhs) {
          const SuffixFlags part = markers.find(rule, symbol).value_or(SuffixFlags{false, true, true});
          flags.markers_form_suffix =
              flags.markers_form_suffix && part.markers_form_suffix && !(flags.contains_marker && part.contains_plain);
          flags.contains_marker = flags.contains_marker || part.contains_marker;
          flags.contains_plain = flags.contains_plain || part.contains_plain;
        }
      }
      flags_of_macro[def.symbol] = flags;
    }
  }
  return markers;
}

SnapshotNode snapshot_node(const GrammarNode& node, std::uint64_t dense_index) {
  return {node.node_id, node.symbol,   node.macro_def_id, node.source_begin, node.source_end,
          node.start_ns, node.end_ns, node.chunk_id,     dense_index};
}

// Appends the chunk's live list to the snapshot, checking it against the
// chunk's bookkeeping.
void lay_out_chunk(const GrammarState& state, const GrammarChunk& chunk, GrammarSnapshot& snapshot) {
  if (chunk.head == kNoGrammarId) fail("grammar snapshot chunk live_count does not match live list");
  std::uint64_t visited = 0;
  std::uint32_t last = kNoGrammarId;
  for (std::uint32_t id = chunk.head; id != kNoGrammarId;) {
    if (id >= state.nodes.size()) fail("grammar snapshot references invalid node id");
    const GrammarNode& node = state.nodes[id];
    if (!node.live) fail("grammar snapshot encountered dead live-list node");
    if (node.chunk_id != chunk.chunk_id) fail("grammar snapshot encountered node owned by another chunk");
    if (snapshot.dense_index_of_node[id] != kNoPosition) fail("grammar snapshot encountered duplicate live node");
    const std::uint64_t dense_index = snapshot.nodes.size();
    snapshot.nodes.push_back(snapshot_node(node, dense_index));
    snapshot.dense_index_of_node[id] = dense_index;
    if (++visited > chunk.live_count) fail("grammar snapshot chunk live list exceeds live_count");
    last = id;
    id = node.next;
  }
  if (visited < chunk.live_count) fail("grammar snapshot chunk live_count does not match live list");
  if (last != chunk.tail) fail("grammar snapshot chunk last node does not match live list");
}

}  // namespace

std::optional<SuffixFlags> SnapshotSuffixMarkers::find(std::size_t rule, SymbolId symbol) const {
  if (rule < macros.size()) {
    if (const auto found = macros[rule].find(symbol); found != macros[rule].end()) return found->second;
  }
  const SuffixMarkerSymbols& symbols = terminals->at(rule);
  if (const auto found = symbols.find(symbol); found != symbols.end()) return terminal_suffix_flags(found->second);
  return std::nullopt;
}

GrammarSnapshot build_grammar_snapshot(const GrammarState& state) {
  GrammarSnapshot snapshot;
  snapshot.config = state.config;
  snapshot.segment_of_position = state.segment_of_position;
  snapshot.ordered_marker_deltas = extend_ordered_markers(*state.ordered_marker_deltas, *state.macro_defs);
  snapshot.suffix_marker_flags = extend_suffix_markers(state.suffix_marker_flags, *state.macro_defs);
  snapshot.stage = state.stage;
  snapshot.generation = state.generation;
  snapshot.chunks = state.chunks;
  snapshot.chunk_summaries = state.chunk_summaries;
  snapshot.macro_defs = state.macro_defs;
  snapshot.protected_intervals = state.protected_intervals;
  snapshot.dense_index_of_node.assign(state.nodes.size(), kNoPosition);
  snapshot.nodes.reserve(std::min<std::uint64_t>(state.live_node_count, state.nodes.size()));

  std::vector<std::size_t> chunk_order(state.chunks.size());
  std::iota(chunk_order.begin(), chunk_order.end(), std::size_t{0});
  std::sort(chunk_order.begin(), chunk_order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(state.chunks[a].order, state.chunks[a].chunk_id) <
           std::tie(state.chunks[b].order, state.chunks[b].chunk_id);
  });
  for (const std::size_t index : chunk_order) {
    const GrammarChunk& chunk = state.chunks[index];
    if (chunk.live_count != 0) lay_out_chunk(state, chunk, snapshot);
  }
  if (snapshot.nodes.size() != state.live_node_count) fail("grammar snapshot global live_count does not match chunks");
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

bool GrammarSnapshot::span_within_one_segment(std::uint64_t begin, std::uint64_t end) const {
  const std::vector<std::uint64_t>& segments = *segment_of_position;
  if (segments.empty()) return true;
  if (begin >= end || end > nodes.size()) return false;
  const std::uint64_t first_token = nodes[begin].source_begin;
  const std::uint64_t token_end = nodes[end - 1].source_end;
  if (first_token >= token_end || token_end > segments.size()) return false;
  return segments[first_token] == segments[token_end - 1];
}

namespace {

const SnapshotNode& span_node(const GrammarSnapshot& snapshot, std::uint64_t index) {
  if (index >= snapshot.nodes.size()) throw std::out_of_range("match-rule span reaches past the grammar snapshot");
  return snapshot.nodes[index];
}

// In the span's full expansion the rule's markers form a suffix.
bool span_keeps_suffix_marker(const GrammarSnapshot& snapshot, std::size_t rule, std::uint64_t begin,
                              std::uint64_t end) {
  bool marker_seen = false;
  for (std::uint64_t index = begin; index < end; ++index) {
    const std::optional<SuffixFlags> flags =
        snapshot.suffix_marker_flags.find(rule, span_node(snapshot, index).symbol);
    if (!flags) {
      if (marker_seen) return false;
      continue;
    }
    if (!flags->markers_form_suffix) return false;
    if (marker_seen) {
      if (flags->contains_plain) return false;
    } else {
      marker_seen = flags->contains_marker;
    }
  }
  return true;
}

// No before-marker follows an after-marker that no before-marker matched.
bool span_keeps_marker_order(const GrammarSnapshot& snapshot, const OrderedMarkerDeltas& deltas, std::uint64_t begin,
                             std::uint64_t end) {
  std::int64_t balance = 0;
  for (std::uint64_t index = begin; index < end; ++index) {
    const auto found = deltas.find(span_node(snapshot, index).symbol);
    if (found == deltas.end()) continue;
    if (balance < 0 && found->second > 0) return false;
    balance += found->second;
  }
  return true;
}

}  // namespace

bool span_satisfies_match_rules(const GrammarSnapshot& snapshot, std::uint64_t begin, std::uint64_t end) {
  if (!snapshot.segment_of_position->empty() && !snapshot.span_within_one_segment(begin, end)) return false;
  for (std::size_t rule = 0; rule < snapshot.suffix_marker_flags.rule_count(); ++rule) {
    if (!span_keeps_suffix_marker(snapshot, rule, begin, end)) return false;
  }
  for (const OrderedMarkerDeltas& deltas : snapshot.ordered_marker_deltas) {
    if (!span_keeps_marker_order(snapshot, deltas, begin, end)) return false;
  }
  return true;
}

}  // namespace quillmoth
