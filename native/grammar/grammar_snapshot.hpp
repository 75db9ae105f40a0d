#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "grammar/grammar_state.hpp"

namespace quillmoth {

// One live node at its dense index.
struct SnapshotNode {
  std::uint32_t node_id = kNoGrammarId;
  SymbolId symbol;
  std::uint32_t macro_def_id = kNoGrammarId;
  std::uint64_t source_begin = 0;
  std::uint64_t source_end = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t chunk_id = kNoGrammarId;
  std::uint64_t dense_index = 0;
};

// What a symbol's full expansion holds with respect to one suffix marker.
struct SuffixFlags {
  bool contains_marker = false;
  bool contains_plain = false;
  bool markers_form_suffix = true;  // no plain symbol follows a marker

  friend bool operator==(const SuffixFlags&, const SuffixFlags&) = default;
};

// The suffix flags of every token symbol (shared with the state) and of every
// macro symbol (computed for the snapshot), per suffix marker rule.
struct SnapshotSuffixMarkers {
  SharedValue<std::vector<SuffixMarkerSymbols>> terminals;
  std::vector<std::unordered_map<SymbolId, SuffixFlags>> macros;

  std::size_t rule_count() const { return terminals->size(); }
  // The symbol's flags under the rule; nothing when it has none.
  std::optional<SuffixFlags> find(std::size_t rule, SymbolId symbol) const;
};

// The read-only dense form of a grammar state at one generation. It shares
// nothing mutable with the state and stays valid after the state changes.
struct GrammarSnapshot {
  SharedValue<std::vector<std::uint64_t>> segment_of_position;
  std::vector<OrderedMarkerDeltas> ordered_marker_deltas;  // extended to every macro symbol
  SnapshotSuffixMarkers suffix_marker_flags;
  SharedValue<GrammarEngineConfig> config;
  GrammarStage stage = GrammarStage::init;
  std::uint64_t generation = 0;
  std::vector<SnapshotNode> nodes;  // the live sequence in chunk order
  std::vector<GrammarChunk> chunks;
  std::vector<ChunkSummary> chunk_summaries;
  SharedValue<std::vector<GrammarMacroDef>> macro_defs;
  SharedValue<std::vector<MappedProtectedInterval>> protected_intervals;
  std::vector<std::uint64_t> dense_index_of_node;  // by node_id; kNoPosition: not live

  // Whether the nodes [begin, end) cover tokens of one segment; true when
  // the state has no segments, false for an empty or overlong span.
  bool span_within_one_segment(std::uint64_t begin, std::uint64_t end) const;
};

// Calls visit(node id, node, chunk id) for every live node in dense order: the chunks ascending
// by (order, chunk_id), each along its live list. Checks the bookkeeping as
// it goes and throws the snapshot's std::invalid_argument messages.
void visit_live_nodes(const GrammarState& state,
                      const std::function<void(std::uint32_t, const GrammarNode&, std::uint32_t)>& visit);

// Lays out the live lists densely in chunk order, checking that every chunk's
// list holds exactly its live nodes (std::invalid_argument otherwise).
GrammarSnapshot build_grammar_snapshot(const GrammarState& state);

// The dense index of a live node; std::invalid_argument for an unknown or
// dead node.
std::uint64_t snapshot_dense_index(const GrammarSnapshot& snapshot, std::uint32_t node_id);

// Whether the dense span [begin, end) may become one macro: inside one
// segment, its suffix markers only at its end (in full expansion), and no
// before-marker after an unmatched after-marker. Throws std::out_of_range
// when a marker rule reads past the nodes.
bool span_satisfies_match_rules(const GrammarSnapshot& snapshot, std::uint64_t begin, std::uint64_t end);

// Adds a macro definition to marker tables that already hold every symbol of
// its body: per ordered rule the sum of its body's deltas, per suffix rule
// its body's flags folded in order. Definitions are added in creation order.
void extend_marker_tables(std::vector<OrderedMarkerDeltas>& ordered, SnapshotSuffixMarkers& suffix,
                          const GrammarMacroDef& def);

// Whether the `count` symbols symbol_at(0), symbol_at(1), ... keep every
// suffix rule (in full expansion the rule's markers end the span) and every
// ordered rule (no before-marker after an unmatched after-marker).
template <class SymbolAt>
bool symbols_satisfy_marker_rules(const std::vector<OrderedMarkerDeltas>& ordered,
                                  const SnapshotSuffixMarkers& suffix, std::uint64_t count, SymbolAt symbol_at) {
  for (std::size_t rule = 0; rule < suffix.rule_count(); ++rule) {
    bool marker_seen = false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::optional<SuffixFlags> flags = suffix.find(rule, symbol_at(i));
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
  }
  for (const OrderedMarkerDeltas& deltas : ordered) {
    std::int64_t balance = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto found = deltas.find(symbol_at(i));
      if (found == deltas.end()) continue;
      if (balance < 0 && found->second > 0) return false;
      balance += found->second;
    }
  }
  return true;
}

}  // namespace quillmoth
