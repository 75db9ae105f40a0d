/*
 * Builds the starting grammar from a token profile and keeps the chunk layout that later rewrites
 * rely on. build_grammar_state checks the options, splits token positions into segments, builds
 * the marker tables, collapses each exact replay into one semantic macro node, and then chunks the
 * nodes. Macro symbols come from next_symbol, so first_macro_symbol must run before build_nodes.
 * rebuild_grammar_chunks always lays chunks over consecutive node ids and clears the stored links.
 * grammar_node_link, grammar_node_links and grammar_nodes_in_live_order read that implicit layout
 * whenever links is empty. install_grammar_nodes swaps in a new node list and restores the old one
 * if chunking throws.
 */
#include "grammar/grammar_state.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "grammar/exact_replay_intervals.hpp"
#include "model/huge_pages.hpp"

namespace quillmoth {

namespace {

// Rejects a zero chunk size or worker count, because rebuild_grammar_chunks divides by the first
// and takes the second as a modulus. Also rejects an empty token table.
void check_options(const GrammarInput& profile, const GrammarStateOptions& options) {
  if (options.target_nodes_per_chunk == 0) throw std::invalid_argument("target_nodes_per_chunk must be nonzero");
  if (options.worker_count == 0) throw std::invalid_argument("worker_count must be nonzero");
  if (profile.tokens.empty()) throw std::invalid_argument("grammar state requires non-empty TokenTable");
}

// Segment ids per token position: position 0 opens segment 1; a position
// stays in its predecessor's segment only when both carry the same non-empty
// identity.
std::vector<std::uint64_t> build_segments(const std::vector<std::string>& identities) {
  // Example: identities "a","a","","","b" give segments 1,1,2,3,4. Empty texts never join their
  // neighbour, even another empty one.
  std::vector<std::uint64_t> segments;
  segments.reserve(identities.size());
  for (std::size_t position = 0; position < identities.size(); ++position) {
    if (position == 0) {
      segments.push_back(1);
    } else if (!identities[position].empty() && identities[position] == identities[position - 1]) {
      segments.push_back(segments.back());
    } else {
      segments.push_back(segments.back() + 1);
    }
  }
  return segments;
}

// Under a partition rule every protected interval must lie inside one
// scheduler step that is known at its first token.
void check_intervals_inside_segments(const std::vector<MappedProtectedInterval>& intervals,
                                     const std::vector<std::string>& identities,
                                     const std::vector<std::uint64_t>& segments) {
  // Segment ids never decrease, so equal ids at the first and last position put every position in
  // between in the same segment.
  for (const MappedProtectedInterval& interval : intervals) {
    if (identities[interval.first_pos].empty() || segments[interval.first_pos] != segments[interval.last_pos]) {
      throw std::invalid_argument("scheduler_step protected replay has missing or conflicting step identity");
    }
  }
}

// The distinct valid token symbols in order of first appearance.
std::vector<SymbolId> distinct_token_symbols(const TokenTable& tokens) {
  std::vector<SymbolId> symbols;
  std::unordered_set<SymbolId> seen;
  // Invalid symbols are skipped, and repeats keep only their first position.
  for (const TokenRow& row : tokens) {
    if (row.symbol.valid() && seen.insert(row.symbol).second) symbols.push_back(row.symbol);
  }
  return symbols;
}

void build_marker_maps(const GrammarInput& profile, const MatchRules& rules, GrammarState& state) {
  // With no marker rules both tables keep their default, empty shared values.
  if (rules.ordered_markers.empty() && rules.suffix_markers.empty()) return;
  const std::vector<SymbolId> symbols = distinct_token_symbols(profile.tokens);
  std::vector<OrderedMarkerDeltas> ordered(rules.ordered_markers.size());
  std::vector<SuffixMarkerSymbols> suffix(rules.suffix_markers.size());
  for (std::size_t rule = 0; rule < suffix.size(); ++rule) suffix[rule].reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    const std::string& text = profile.symbols.at(symbol);
    for (std::size_t rule = 0; rule < ordered.size(); ++rule) {
      // When before and after name the same text, after wins.
      if (text == rules.ordered_markers[rule].after) {
        ordered[rule][symbol] = -1;
      } else if (text == rules.ordered_markers[rule].before) {
        ordered[rule][symbol] = 1;
      }
    }
    for (std::size_t rule = 0; rule < suffix.size(); ++rule) {
      // Every distinct token symbol gets an entry under every suffix rule, true only for the
      // marker's text. The ordered maps, by contrast, hold only before and after symbols.
      suffix[rule][symbol] = text == rules.suffix_markers[rule].marker;
    }
  }
  state.ordered_marker_deltas = SharedValue(std::move(ordered));
  state.suffix_marker_flags = SharedValue(std::move(suffix));
}

// Fresh macro symbols start above every token symbol and every interned
// text, so a macro is never shown under the name of an unrelated text.
SymbolId first_macro_symbol(const GrammarInput& profile) {
  // Example: 10 interned texts and a largest token symbol of 12 give 13. With no texts and no
  // valid tokens the result is 1, so 0 is never a macro symbol. Reaching kInvalidValue returns an
  // invalid id instead.
  std::uint64_t next = std::max<std::uint64_t>(profile.symbols.size(), 1);
  for (const TokenRow& row : profile.tokens) {
    if (row.symbol.valid()) next = std::max<std::uint64_t>(next, std::uint64_t{row.symbol.value} + 1);
  }
  return next >= SymbolId::kInvalidValue ? SymbolId{} : SymbolId{static_cast<std::uint32_t>(next)};
}

SymbolId take_macro_symbol(GrammarState& state) {
  // An invalid next_symbol, which first_macro_symbol returns when ids run out, throws before any
  // macro gets a symbol.
  if (!state.next_symbol.valid()) throw std::overflow_error("symbol id space exhausted");
  const SymbolId symbol = state.next_symbol;
  state.next_symbol = SymbolId{symbol.value + 1};
  return symbol;
}

// One node per token, but one semantic node per exact replay interval; all
// replays of one graph template share one macro and must replay one body.
// The node vector is sized once, to the count the replays leave.
void build_nodes(const ProtectedSequence& sequence, const std::vector<ExactReplayInterval>& replays,
                 GrammarState& state) {
  // A replay over positions 3..6 turns 4 tokens into 1 node and saves 3. Ten entries with that
  // replay reserve 7 nodes.
  std::uint64_t collapsed = 0;
  for (const ExactReplayInterval& replay : replays) collapsed += replay.last_pos - replay.first_pos;
  std::vector<GrammarMacroDef> defs;
  std::unordered_map<std::uint32_t, std::uint32_t> def_of_template;
  std::vector<GrammarNode>& nodes = state.nodes;
  reserve_prefaulted(nodes, sequence.entries.size() - collapsed);
  std::size_t next_replay = 0;
  std::uint64_t position = 0;
  while (position < sequence.entries.size()) {
    // Replays are taken in vector order, each one only when position reaches its first_pos.
    // Everything before it becomes terminals.
    if (next_replay == replays.size() || replays[next_replay].first_pos != position) {
      // Terminals up to the next replay; positions fit 32 bits (checked by the caller).
      const std::uint64_t stop = next_replay == replays.size() ? sequence.entries.size() : replays[next_replay].first_pos;
      for (; position < stop; ++position) {
        const ProtectedSequenceEntry& entry = sequence.entries[position];
        const auto begin = static_cast<std::uint32_t>(position);
        nodes.push_back({entry.symbol, kNoGrammarId, begin, begin + 1, entry.start_ns, entry.end_ns});
      }
      continue;
    }
    const ExactReplayInterval& replay = replays[next_replay++];
    std::vector<SymbolId> body;
    body.reserve(replay.last_pos - replay.first_pos + 1);
    for (std::uint64_t p = replay.first_pos; p <= replay.last_pos; ++p) body.push_back(sequence.entries[p].symbol);
    // The tokens one collapse saves, body length minus one. A 4-token body gains 3.
    const auto body_gain = static_cast<std::int64_t>(body.size()) - 1;
    std::uint32_t def_id = 0;
    // A template seen before must replay the identical body. Its existing definition then just
    // counts one more replacement and adds this gain.
    if (const auto found = def_of_template.find(replay.graph_template_id.value); found != def_of_template.end()) {
      def_id = found->second;
      GrammarMacroDef& def = defs[def_id];
      if (def.rhs != body) throw std::invalid_argument("graph template has inconsistent semantic token bodies");
      def.replace_count += 1;
      def.gain += body_gain;
    } else {
      // The definition id is its index in defs, which next_grammar_id checks against the sentinel.
      def_id = next_grammar_id(defs.size());
      GrammarMacroDef def;
      def.macro_def_id = def_id;
      def.symbol = take_macro_symbol(state);
      def.level = MacroLevel::semantic;
      def.definition_len = body.size();
      def.rhs = std::move(body);
      def.replace_count = 1;
      def.gain = body_gain;
      def.first_pos = replay.first_pos;
      // Template ids are shown one-based: template 0 is named "ReplayUnit T1".
      def.name = "ReplayUnit T" + std::to_string(std::uint64_t{replay.graph_template_id.value} + 1);
      defs.push_back(std::move(def));
      def_of_template.emplace(replay.graph_template_id.value, def_id);
    }
    // The node covers the tokens [first_pos, last_pos + 1). Its times run from the first token's
    // start to the last token's end.
    nodes.push_back(make_live_grammar_node(defs[def_id].symbol, def_id, replay.first_pos, replay.last_pos + 1,
                                           sequence.entries[replay.first_pos].start_ns,
                                           sequence.entries[replay.last_pos].end_ns));
    position = replay.last_pos + 1;
  }
  state.macro_defs = SharedValue(std::move(defs));
}

// The summary of a chunk along the links link_of(id) gives.
template <class LinkOf>
ChunkSummary summarize_chunk(const std::vector<GrammarNode>& nodes, const GrammarChunk& chunk, LinkOf link_of) {
  ChunkSummary summary;
  summary.chunk_id = chunk.chunk_id;
  summary.generation = chunk.generation;
  summary.head = chunk.head;
  summary.tail = chunk.tail;
  summary.live_count = chunk.live_count;
  // An empty chunk keeps default symbols, zero runs and uniform false.
  if (chunk.live_count == 0) return summary;
  summary.first_symbol = summary.leading_symbol = nodes.at(chunk.head).symbol;
  summary.last_symbol = summary.trailing_symbol = nodes.at(chunk.tail).symbol;
  // Each walk stops at live_count steps, so a link chain longer than the chunk cannot run on.
  // Example: symbols A A B A give leading_run 2 and trailing_run 1.
  for (std::uint32_t id = chunk.head; id != kNoGrammarId && summary.leading_run < chunk.live_count;
       id = link_of(id).next) {
    if (nodes.at(id).symbol != summary.first_symbol) break;
    summary.leading_run += 1;
  }
  for (std::uint32_t id = chunk.tail; id != kNoGrammarId && summary.trailing_run < chunk.live_count;
       id = link_of(id).prev) {
    if (nodes.at(id).symbol != summary.last_symbol) break;
    summary.trailing_run += 1;
  }
  // True only when the leading run spans the whole chunk, that is, every live node has the head's
  // symbol.
  summary.uniform = summary.leading_run == chunk.live_count;
  return summary;
}

// The mapped intervals that remain constraints: all but the collapsed replays.
std::vector<MappedProtectedInterval> remaining_intervals(std::vector<MappedProtectedInterval> mapped,
                                                         const std::vector<ExactReplayInterval>& replays) {
  // Drops every interval some replay collapsed and keeps the others in their order.
  std::unordered_set<ProtectedIntervalId> collapsed;
  for (const ExactReplayInterval& replay : replays) collapsed.insert(replay.protected_interval_id);
  std::erase_if(mapped, [&](const MappedProtectedInterval& interval) {
    return collapsed.contains(interval.protected_interval_id);
  });
  return mapped;
}

}  // namespace

std::string_view grammar_stage_name(GrammarStage stage) {
  switch (stage) {
    case GrammarStage::init: return "init";
    case GrammarStage::run_fold: return "run_fold";
    case GrammarStage::pair_grammar: return "pair_grammar";
    case GrammarStage::macro_run_fold: return "macro_run_fold";
    case GrammarStage::done: return "done";
    case GrammarStage::error: return "error";
  }
  // Reached only for values outside the enumerators.
  return "unknown";
}

std::string_view macro_level_name(MacroLevel level) {
  switch (level) {
    case MacroLevel::RP: return "RP";
    case MacroLevel::LP: return "LP";
    case MacroLevel::semantic: return "semantic";
  }
  return "unknown";
}

GrammarNode make_live_grammar_node(SymbolId symbol, std::uint32_t macro_def_id, std::uint64_t source_begin,
                                   std::uint64_t source_end, std::int64_t start_ns, std::int64_t end_ns) {
  // Uses > rather than >=, so an end of exactly all ones is still accepted.
  if (source_begin > kNoGrammarId || source_end > kNoGrammarId) throw std::overflow_error("typed id space exhausted");
  return {symbol, macro_def_id, static_cast<std::uint32_t>(source_begin), static_cast<std::uint32_t>(source_end),
          start_ns, end_ns};
}

std::uint32_t next_grammar_id(std::size_t size) {
  // The new id is the current size. A size of all ones is refused because that value means "no
  // id".
  if (size >= kNoGrammarId) throw std::overflow_error("typed id space exhausted");
  return static_cast<std::uint32_t>(size);
}

ChunkSummary summarize_grammar_chunk(const GrammarState& state, const GrammarChunk& chunk) {
  return summarize_chunk(state.nodes, chunk, [&](std::uint32_t id) {
    // With stored links, an id past them throws here instead of indexing out of bounds. The
    // implicit layout needs no such check.
    if (!state.links.empty() && id >= state.links.size()) throw std::out_of_range("grammar node link is out of range");
    return grammar_node_link(state, chunk, id);
  });
}

bool grammar_nodes_in_live_order(const GrammarState& state) {
  // Stored links return false even when the layout is consecutive, as does a live count above the
  // node count.
  if (!state.links.empty() || state.live_node_count > state.nodes.size()) return false;
  std::uint64_t next_id = 0;
  const GrammarChunk* previous = nullptr;
  for (std::size_t index = 0; index < state.chunks.size(); ++index) {
    const GrammarChunk& chunk = state.chunks[index];
    if (chunk.chunk_id != index) return false;
    // Orders must strictly increase along the index, so index order is the chunk order.
    if (previous != nullptr && previous->order >= chunk.order) return false;
    previous = &chunk;
    if (chunk.live_count == 0) continue;
    // Example: head 4096, tail 8191 and live count 4096 pass, and the next chunk must then start
    // at 8192.
    if (chunk.head != next_id || chunk.tail < chunk.head || chunk.tail - chunk.head + 1 != chunk.live_count) {
      return false;
    }
    next_id = std::uint64_t{chunk.tail} + 1;
  }
  // The consecutive ranges must end exactly at live_node_count, so no live node lies beyond them.
  return next_id == state.live_node_count;
}

std::vector<GrammarNodeLink> grammar_node_links(const GrammarState& state) {
  // Returns a copy of the stored links.
  if (!state.links.empty()) return state.links;
  // Default links are not live, so a node outside every chunk's range reads as dead.
  std::vector<GrammarNodeLink> links(state.nodes.size());
  for (const GrammarChunk& chunk : state.chunks) {
    if (chunk.live_count == 0) continue;
    // id < links.size() stops a tail that points past the node vector.
    for (std::uint64_t id = chunk.head; id <= chunk.tail && id < links.size(); ++id) {
      links[id] = grammar_node_link(state, chunk, static_cast<std::uint32_t>(id));
    }
  }
  return links;
}

void rebuild_grammar_chunks(GrammarState& state, std::uint64_t generation) {
  const std::uint64_t count = state.nodes.size();
  const std::uint64_t per_chunk = state.target_nodes_per_chunk;
  // An empty state passes even with zero settings, and no chunk is made.
  if (count != 0 && (per_chunk == 0 || state.worker_count == 0)) {
    throw std::invalid_argument("invalid grammar state chunking config");
  }
  // Called only so that it throws when the last chunk id would be all ones.
  if (count != 0) next_grammar_id((count - 1) / per_chunk);
  std::vector<GrammarChunk> chunks;
  std::vector<ChunkSummary> summaries;
  if (count != 0) {
    chunks.reserve((count - 1) / per_chunk + 1);
    summaries.reserve(chunks.capacity());
  }
  // Example: 10000 nodes in chunks of 4096 give chunks 0..4095, 4096..8191 and 8192..9999, the
  // last holding 1808.
  for (std::uint64_t first = 0; first < count; first += std::min(per_chunk, count - first)) {
    const std::uint64_t last = first + std::min(per_chunk, count - first) - 1;
    GrammarChunk chunk;
    chunk.chunk_id = static_cast<std::uint32_t>(chunks.size());
    chunk.order = chunk.chunk_id;
    // Chunks are handed to workers round-robin by chunk id.
    chunk.worker = chunk.chunk_id % state.worker_count;
    chunk.head = static_cast<std::uint32_t>(first);
    chunk.tail = static_cast<std::uint32_t>(last);
    chunk.live_count = last - first + 1;
    chunk.generation = generation;
    chunks.push_back(chunk);
  }
  for (const GrammarChunk& chunk : chunks) {
    // The chunk's live list is its consecutive node ids.
    ChunkSummary summary = summarize_chunk(state.nodes, chunk, [&](std::uint32_t id) {
      return GrammarNodeLink{chunk.chunk_id, id == chunk.head ? kNoGrammarId : id - 1,
                             id == chunk.tail ? kNoGrammarId : id + 1, true};
    });
    // Each summary links to its neighbours in chunk order. summarize_chunk leaves both links
    // unset.
    if (!summaries.empty()) {
      summary.prev_chunk = summaries.back().chunk_id;
      summaries.back().next_chunk = summary.chunk_id;
    }
    summaries.push_back(summary);
  }
  // The state is written only after everything is built, so an exception above leaves it
  // unchanged. The links are cleared because the new layout is consecutive.
  state.chunks = std::move(chunks);
  state.chunk_summaries = std::move(summaries);
  state.links = {};
}

void install_grammar_nodes(GrammarState& state, std::vector<GrammarNode> nodes, std::uint64_t generation) {
  if (nodes.size() > kNoGrammarId) throw std::overflow_error("typed id space exhausted");
  // The old nodes are kept aside so a throwing rebuild can put them back. Generation and live
  // count change only after success.
  std::vector<GrammarNode> old_nodes = std::exchange(state.nodes, std::move(nodes));
  try {
    rebuild_grammar_chunks(state, generation);
  } catch (...) {
    state.nodes = std::move(old_nodes);
    throw;
  }
  state.generation = generation;
  state.live_node_count = state.nodes.size();
}

GrammarState build_grammar_state(const GrammarInput& profile, const GrammarStateOptions& options) {
  check_options(profile, options);
  // Keeping the count below all ones lets every token position and end position fit 32 bits.
  if (profile.tokens.size() >= kNoGrammarId) throw std::overflow_error("typed id space exhausted");
  const ProtectedSequence sequence = build_protected_sequence(profile.tokens);
  std::vector<MappedProtectedInterval> mapped = map_protected_intervals(sequence, profile.protected_intervals);

  GrammarState state;
  GrammarEngineConfig config = grammar_engine_config_for_profile(options.mode);
  config.full_discovery_cap = options.full_discovery_cap;
  config.match_rules = options.match_rules;
  state.config = SharedValue(std::move(config));

  const bool partitioned = !options.match_rules.partition_by.empty();
  // Identities are optional unless a partition rule is given, which needs them to check interval
  // segments.
  if (!options.token_identities.empty()) {
    if (options.token_identities.size() != profile.tokens.size()) {
      throw std::invalid_argument("token partition count differs from token count");
    }
    std::vector<std::uint64_t> segments = build_segments(options.token_identities);
    if (partitioned) check_intervals_inside_segments(mapped, options.token_identities, segments);
    state.segment_of_position = SharedValue(std::move(segments));
  } else if (partitioned) {
    throw std::invalid_argument("partition rule requires token identities");
  }
  build_marker_maps(profile, options.match_rules, state);

  state.stage = GrammarStage::run_fold;
  state.generation = 0;
  state.target_nodes_per_chunk = options.target_nodes_per_chunk;
  state.worker_count = options.worker_count;
  // Must come before build_nodes, which takes each new semantic macro's symbol from here.
  state.next_symbol = first_macro_symbol(profile);

  const std::vector<ExactReplayInterval> replays = check_exact_replay_intervals(profile, sequence, mapped);
  build_nodes(sequence, replays, state);
  state.live_node_count = state.nodes.size();
  // Intervals collapsed into semantic nodes are no longer constraints.
  state.protected_intervals = SharedValue(remaining_intervals(std::move(mapped), replays));
  // The initial layout is stamped generation 0, matching state.generation.
  rebuild_grammar_chunks(state, 0);
  return state;
}

}  // namespace quillmoth
