#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar/grammar_profile.hpp"
#include "grammar/protected_sequence.hpp"
#include "grammar/shared_value.hpp"
#include "model/ids.hpp"
#include "model/match_rules_types.hpp"
#include "grammar/grammar_input.hpp"

namespace quillmoth {

// All ones: no node, chunk or macro definition (node, chunk and definition
// ids are indices into the state's vectors).
inline constexpr std::uint32_t kNoGrammarId = std::numeric_limits<std::uint32_t>::max();

// The phase of the engine a state is in.
enum class GrammarStage : std::uint32_t {
  init = 0,
  run_fold = 1,
  pair_grammar = 2,
  macro_run_fold = 3,
  done = 4,
  error = 5,
};

// "init", "run_fold", ...; "unknown" for other values.
std::string_view grammar_stage_name(GrammarStage stage);

// RP: a pair of symbols; LP: a run of one symbol; semantic: the body of an
// exact graph replay.
enum class MacroLevel : std::uint32_t {
  RP = 0,
  LP = 1,
  semantic = 2,
};

// "RP", "LP", "semantic"; "unknown" for other values.
std::string_view macro_level_name(MacroLevel level);

struct GrammarStateOptions {
  GrammarProfile mode = GrammarProfile::analysis_quality_v1;
  std::uint64_t target_nodes_per_chunk = 4096;
  std::uint64_t worker_count = 1;
  std::uint64_t full_discovery_cap = 50000;
  MatchRules match_rules;
  // Empty, or one text per TokenRow in table order (the token's scheduler
  // step; empty when unknown). Equal neighbouring texts form one segment.
  std::vector<std::string> token_identities;
};

// One symbol of the grammar sequence, covering the tokens [source_begin,
// source_end); its node id is its index. Token positions fit 32 bits: a
// token table counts its rows in 32 bits.
struct GrammarNode {
  SymbolId symbol;
  std::uint32_t macro_def_id = kNoGrammarId;  // kNoGrammarId: a terminal
  std::uint32_t source_begin = 0;
  std::uint32_t source_end = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// Where a node stands in the live sequence: its chunk and its neighbours in
// the chunk's live list.
struct GrammarNodeLink {
  std::uint32_t chunk_id = kNoGrammarId;
  std::uint32_t prev = kNoGrammarId;
  std::uint32_t next = kNoGrammarId;
  bool live = false;
};

// A stretch of the live sequence, the unit the producers' workers own.
struct GrammarChunk {
  std::uint32_t chunk_id = kNoGrammarId;
  std::uint64_t order = 0;   // the chunk order sorts by (order, chunk_id)
  std::uint64_t worker = 0;  // chunk_id modulo worker_count
  std::uint32_t head = kNoGrammarId;
  std::uint32_t tail = kNoGrammarId;
  std::uint64_t live_count = 0;
  std::uint64_t generation = 0;
};

// The symbols at a chunk's two ends and how far their runs reach inward.
struct ChunkSummary {
  std::uint32_t chunk_id = kNoGrammarId;
  std::uint64_t generation = 0;
  std::uint32_t head = kNoGrammarId;
  std::uint32_t tail = kNoGrammarId;
  SymbolId first_symbol;
  SymbolId last_symbol;
  SymbolId leading_symbol;
  std::uint64_t leading_run = 0;
  SymbolId trailing_symbol;
  std::uint64_t trailing_run = 0;
  bool uniform = false;
  std::uint64_t live_count = 0;
  std::uint32_t prev_chunk = kNoGrammarId;
  std::uint32_t next_chunk = kNoGrammarId;
};

struct GrammarMacroDef {
  std::uint32_t macro_def_id = kNoGrammarId;
  SymbolId symbol;
  MacroLevel level = MacroLevel::RP;
  std::vector<SymbolId> rhs;
  std::uint64_t definition_len = 0;
  std::uint64_t replace_count = 0;
  std::int64_t gain = 0;
  std::uint64_t first_pos = 0;  // token position (semantic) or dense index when made
  std::string name;             // "ReplayUnit T<n>" for semantic macros, else empty
};

// Per ordered marker rule: +1 for its before symbol, -1 for its after symbol.
using OrderedMarkerDeltas = std::unordered_map<SymbolId, std::int64_t>;
// Per suffix marker rule: every token symbol, true for the rule's marker.
using SuffixMarkerSymbols = std::unordered_map<SymbolId, bool>;

// The mutable grammar over one token sequence. The parts that rewriting
// leaves alone are shared with the state's copies and snapshots (see
// SharedValue); change them only through edit().
struct GrammarState {
  SharedValue<std::vector<std::uint64_t>> segment_of_position;  // per token position, or empty
  SharedValue<std::vector<OrderedMarkerDeltas>> ordered_marker_deltas;
  SharedValue<std::vector<SuffixMarkerSymbols>> suffix_marker_flags;
  SharedValue<GrammarEngineConfig> config;
  GrammarStage stage = GrammarStage::init;
  std::uint64_t generation = 0;
  std::vector<GrammarNode> nodes;  // node_id = index
  // One per node, by node id; or empty when every chunk's live list runs
  // through consecutive node ids from its head to its tail, the layout that
  // building and rewriting always make, so that a state costs its nodes only.
  std::vector<GrammarNodeLink> links;
  std::vector<GrammarChunk> chunks;  // chunk_id = index
  std::vector<ChunkSummary> chunk_summaries;  // one per chunk, in chunk order
  SharedValue<std::vector<GrammarMacroDef>> macro_defs;  // macro_def_id = index
  SharedValue<std::vector<MappedProtectedInterval>> protected_intervals;  // sorted
  std::uint64_t live_node_count = 0;
  SymbolId next_symbol;  // handed to the next new macro
  std::uint64_t target_nodes_per_chunk = 4096;
  std::uint64_t worker_count = 1;
};

// The initial grammar over the profile's tokens: one terminal node per token,
// each exact graph replay collapsed into one node of its template's semantic
// macro, chunked into live lists of target_nodes_per_chunk nodes. The
// profile is only read.
GrammarState build_grammar_state(const GrammarInput& profile, const GrammarStateOptions& options);

// Replaces the state's chunks and summaries with a fresh layout over all of
// its nodes in vector order (every node live, links left implicit): chunks of
// target_nodes_per_chunk consecutive nodes, chunk_id = order = index, worker =
// index modulo worker_count, stamped with `generation`. Throws
// std::invalid_argument "invalid grammar state chunking config" when there
// are nodes and either setting is 0; on any exception the state is left as
// it was.
void rebuild_grammar_chunks(GrammarState& state, std::uint64_t generation);

// The link of node `id` met while walking `chunk`'s live list: the stored
// one, or without stored links the one of the chunk's consecutive layout.
// `id` must be below the node count and, with stored links, their count.
inline GrammarNodeLink grammar_node_link(const GrammarState& state, const GrammarChunk& chunk, std::uint32_t id) {
  if (!state.links.empty()) return state.links[id];
  return {chunk.chunk_id, id == chunk.head ? kNoGrammarId : id - 1, id == chunk.tail ? kNoGrammarId : id + 1, true};
}

// Whether the live sequence is the nodes 0, 1, ..., live_node_count - 1 in
// order: links implicit, and the non-empty chunks, in (order, chunk_id)
// order, holding consecutive ranges of node ids that their head, tail and
// live count agree on. Building and every rewrite leave a state so; a
// reader may then take the nodes vector's prefix as the live sequence.
bool grammar_nodes_in_live_order(const GrammarState& state);

// Every node's link, stored or implicit; a node on no chunk's list is dead.
std::vector<GrammarNodeLink> grammar_node_links(const GrammarState& state);

// Makes `nodes`, in live order, the state's whole node list under
// `generation`: node ids 0, 1, ..., every node live, chunks and summaries
// rebuilt, the live node count and generation stored. On an exception the
// state is left as it was.
void install_grammar_nodes(GrammarState& state, std::vector<GrammarNode> nodes, std::uint64_t generation);

// The summary of one chunk, read along its live list; neighbours unlinked.
ChunkSummary summarize_grammar_chunk(const GrammarState& state, const GrammarChunk& chunk);

// A node to be made live by install_grammar_nodes or rebuild_grammar_chunks;
// positions past 32 bits throw std::overflow_error "typed id space exhausted".
GrammarNode make_live_grammar_node(SymbolId symbol, std::uint32_t macro_def_id, std::uint64_t source_begin,
                                   std::uint64_t source_end, std::int64_t start_ns, std::int64_t end_ns);

// The id an element appended to a vector of `size` elements gets; throws
// std::overflow_error "typed id space exhausted" when that is all ones.
std::uint32_t next_grammar_id(std::size_t size);

}  // namespace quillmoth
