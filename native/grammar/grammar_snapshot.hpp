#pragma once

#include <cstdint>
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

}  // namespace quillmoth
