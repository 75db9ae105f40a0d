#include "grammar/grammar_incremental_rounds.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "grammar/grammar_choice.hpp"
#include "grammar/grammar_commit.hpp"
#include "model/huge_pages.hpp"
#include "grammar/grammar_live_slots.hpp"
#include "grammar/grammar_pair_index.hpp"
#include "grammar/grammar_snapshot.hpp"
#include "grammar/protected_span_index.hpp"

namespace quillmoth::grammar_engine_detail {

namespace {

using namespace grammar_choice_detail;

struct RunAt {
  std::uint32_t slot = 0;
  std::uint32_t length = 0;
};

// The exact runs of one (symbol, length): its candidate, ranked by slot in
// place of dense index, and where its runs' slots start in the run list.
struct RunCandidate {
  GrammarCandidate candidate;
  std::size_t offset = 0;
};

// The runs of one RP or semantic macro symbol that may become LP macros.
struct MacroRuns {
  std::vector<RunAt> runs;  // ascending by slot
  bool ranked = false;      // its candidate is in the choice
  GrammarCandidate candidate;
};

struct MacroRunOrder {
  bool operator()(const GrammarCandidate& a, const GrammarCandidate& b) const {
    return macro_run_candidate_better(a, b);
  }
};

}  // namespace

// The live sequence at slots: slot i first holds the i-th live node of the
// state the engine started from (its i-th original), and a merged node lives
// at the slot of its first part, so slot order is dense order and a live
// node covers the originals from its own first one up to (not including)
// the next live slot's. Renumbering drops the dead slots and keeps each
// slot's first original in origin_.
class IncrementalRounds::Sequence {
 public:
  explicit Sequence(GrammarState& state)
      : state_(state),
        segments_(state.segment_of_position),
        ordered_(*state.ordered_marker_deltas),
        protection_(*state.protected_intervals),
        defs_(*state.macro_defs),
        base_defs_(state.macro_defs->size()),
        first_new_symbol_(state.next_symbol),
        next_symbol_(state.next_symbol) {
    // Slot i is the i-th live node; node_of_slot_ stays empty while the
    // live nodes are the nodes 0, 1, 2, ... in order, as after any rewrite.
    reserve_prefaulted(symbol_, state.live_node_count);
    if (grammar_nodes_in_live_order(state)) {
      for (std::uint64_t id = 0; id < state.live_node_count; ++id) symbol_.push_back(state.nodes[id].symbol);
    } else {
      bool in_node_order = true;
      visit_live_nodes(state, [&](std::uint32_t id, const GrammarNode& node, std::uint32_t) {
        if (in_node_order && id != symbol_.size()) {
          in_node_order = false;
          node_of_slot_.reserve(state.live_node_count);
          for (std::uint32_t slot = 0; slot < symbol_.size(); ++slot) node_of_slot_.push_back(slot);
        }
        if (!in_node_order) node_of_slot_.push_back(id);
        symbol_.push_back(node.symbol);
      });
    }
    for (const GrammarChunk& chunk : state.chunks) {
      if (chunk.chunk_id == kNoGrammarId || chunk.chunk_id >= state.chunks.size()) {
        throw std::invalid_argument("grammar round references invalid chunk id");
      }
    }
    if (symbol_.size() >= kNoSlot) throw std::overflow_error("typed id space exhausted");
    slots_ = static_cast<std::uint32_t>(symbol_.size());
    originals_ = slots_;
    head_ = slots_ == 0 ? kNoSlot : 0;
    live_count_ = slots_;
    live_ = GrammarLiveSlots(slots_);

    suffix_.terminals = state.suffix_marker_flags;
    suffix_.macros.resize(state.suffix_marker_flags->size());
    for (const GrammarMacroDef& def : defs_) {
      extend_marker_tables(ordered_, suffix_, def);
      if (def.level != MacroLevel::LP) input_macro_symbols_.insert(def.symbol.value);
    }
    has_segments_ = !segments_->empty();
    has_marker_rules_ = !ordered_.empty() || suffix_.rule_count() != 0;
    find_exact_runs();
  }

  std::uint64_t applied() const { return applied_; }
  std::uint64_t live() const { return live_count_; }

  RoundFinding find_exact_run() const {
    if (next_run_candidate_ >= run_candidates_.size()) return {};
    const GrammarCandidate& best = run_candidates_[next_run_candidate_].candidate;
    return {true, GrammarAction::replace_exact_runs, best.gain, best.count};
  }

  RoundFinding find_pair() {
    if (!pairs_) start_pair_phase();
    if (live_count_ != 0 && live_count_ * 4 <= slots_) compact();
    chosen_pair_ = pairs_->best();
    if (chosen_pair_ == kNoSlot) return {};
    const std::uint32_t count = pairs_->pair(chosen_pair_).count;
    return {true, GrammarAction::replace_pair, pair_candidate_gain(count), count};
  }

  RoundFinding find_macro_run() const {
    if (macro_choice_.empty()) return {};
    const GrammarCandidate& best = *macro_choice_.begin();
    return {true, GrammarAction::compress_maximal_runs, best.gain, best.count};
  }

  void commit_exact_run() {
    const RunCandidate& chosen = run_candidates_[next_run_candidate_];
    const GrammarCandidate& candidate = chosen.candidate;
    const std::size_t made = make_macros(1, [&](std::size_t) {
      GrammarMacroDef& def = append_grammar_macro(defs_, next_symbol_, MacroLevel::LP,
                                                  std::vector<SymbolId>(candidate.length, candidate.symbol_a));
      def.replace_count = candidate.count;
      def.gain = static_cast<std::int64_t>(candidate.gain);
      def.first_pos = live_.rank(static_cast<std::uint32_t>(candidate.first_begin));
    });
    consistent_ = false;
    for (std::uint64_t k = 0; k < candidate.count; ++k) {
      collapse(run_slots_[chosen.offset + k], candidate.length, defs_[made].symbol);
    }
    next_run_candidate_ += 1;
    finish_commit();
  }

  void commit_pair() {
    const GrammarPairIndex::Pair chosen = pairs_->pair(chosen_pair_);
    const std::size_t made = make_macros(1, [&](std::size_t) {
      GrammarMacroDef& def = append_grammar_macro(defs_, next_symbol_, MacroLevel::RP, {chosen.a, chosen.b});
      def.replace_count = chosen.count;
      def.gain = static_cast<std::int64_t>(pair_candidate_gain(chosen.count));
      def.first_pos = live_.rank(chosen.head);
    });
    const SymbolId symbol = defs_[made].symbol;
    consistent_ = false;
    const bool a_runs = forms_macro_runs(chosen.a);
    const bool b_runs = forms_macro_runs(chosen.b);
    std::vector<std::uint32_t> merged;
    merged.reserve(chosen.count);
    for (std::uint32_t slot = chosen.head; slot != kNoSlot;) {
      const std::uint32_t following = pairs_->next_occurrence(slot);
      // The occurrences lie anywhere in the sequence: start loading the
      // next one's records while this one is merged.
      if (following != kNoSlot) {
        pairs_->prefetch(following);
        __builtin_prefetch(&symbol_[following], 1);
      }
      const std::uint32_t second = next(slot);
      // A merge takes the last node of a run of a, or the first of a run of
      // b: those runs shrink by one.
      const std::uint32_t before = prev(slot);
      const std::uint32_t left_first =
          a_runs && before != kNoSlot && symbol_[before] == chosen.a ? stretch_first(before) : kNoSlot;
      const std::uint32_t after = next(second);
      const std::uint32_t right_last =
          b_runs && after != kNoSlot && symbol_[after] == chosen.b ? stretch_last(after) : kNoSlot;
      collapse(slot, 2, symbol);
      merged.push_back(slot);
      if (left_first != kNoSlot) restretch(chosen.a, left_first, slot, left_first);
      if (right_last != kNoSlot) restretch(chosen.b, second, right_last, after);
      slot = following;
    }
    for (const std::uint32_t slot : merged) {
      const std::uint32_t before = prev(slot);
      const std::uint32_t after = next(slot);
      if ((before == kNoSlot || symbol_[before] != symbol) && after != kNoSlot && symbol_[after] == symbol) {
        scan_stretch(slot, [&](std::uint32_t first, std::uint32_t length) { add_macro_run(first, length); });
      }
    }
    add_pairs_around(merged, symbol);
    if (a_runs) rank_macro_runs(chosen.a);
    if (b_runs) rank_macro_runs(chosen.b);
    rank_macro_runs(symbol);
    finish_commit();
  }

  void commit_macro_run() {
    const SymbolId symbol = macro_choice_.begin()->symbol_a;
    const std::vector<RunAt> runs = macro_runs_.at(symbol.value).runs;
    // One LP macro per run length, in the order the lengths first appear.
    std::vector<std::uint32_t> lengths;
    std::vector<std::size_t> length_of_run;
    length_of_run.reserve(runs.size());
    for (const RunAt& run : runs) {
      const auto found = std::find(lengths.begin(), lengths.end(), run.length);
      length_of_run.push_back(static_cast<std::size_t>(found - lengths.begin()));
      if (found == lengths.end()) lengths.push_back(run.length);
    }
    const std::size_t made = make_macros(lengths.size(), [&](std::size_t k) {
      GrammarMacroDef& def = append_grammar_macro(defs_, next_symbol_, MacroLevel::LP,
                                                  std::vector<SymbolId>(lengths[k], symbol));
      def.first_pos = kNoPosition;
      for (std::size_t r = 0; r < runs.size(); ++r) {
        if (length_of_run[r] != k) continue;
        def.replace_count += 1;
        def.gain += static_cast<std::int64_t>(runs[r].length) - 1;
        if (def.first_pos == kNoPosition) def.first_pos = live_.rank(runs[r].slot);
      }
    });
    consistent_ = false;
    std::vector<std::uint32_t> merged;
    merged.reserve(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
      collapse(runs[r].slot, runs[r].length, defs_[made + length_of_run[r]].symbol);
      merged.push_back(runs[r].slot);
    }
    macro_runs_.at(symbol.value).runs.clear();
    rank_macro_runs(symbol);
    add_pairs_around(merged, defs_[made].symbol);
    finish_commit();
  }

  // The state's nodes under the last generation, built aside and swapped in
  // once the pair occurrences are let go.
  void install() {
    if (applied_ == 0 || !consistent_) return;
    pairs_.reset();
    macro_runs_ = {};
    macro_choice_.clear();
    std::vector<GrammarNode> nodes;
    reserve_prefaulted(nodes, live_count_);
    for (std::uint32_t slot = head_; slot != kNoSlot; slot = next(slot)) {
      const std::uint32_t first = first_original(slot);
      const std::uint32_t end = end_original(slot);
      GrammarNode node = original_node(first);
      if (end - first > 1) {
        // A merged node: its macro, its parts' source span and time envelope.
        node.symbol = symbol_[slot];
        node.macro_def_id = static_cast<std::uint32_t>(base_defs_ + (symbol_[slot].value - first_new_symbol_.value));
        node.source_end = original_node(end - 1).source_end;
        for (std::uint32_t part = first + 1; part < end; ++part) {
          node.start_ns = std::min(node.start_ns, original_node(part).start_ns);
          node.end_ns = std::max(node.end_ns, original_node(part).end_ns);
        }
      }
      nodes.push_back(node);
    }
    SharedValue<std::vector<GrammarMacroDef>> defs(std::move(defs_));
    install_grammar_nodes(state_, std::move(nodes), state_.generation + applied_);
    state_.macro_defs = std::move(defs);
    state_.next_symbol = next_symbol_;
    applied_ = 0;
  }

 private:
  // The i-th live node of the state the engine started from.
  const GrammarNode& original_node(std::uint32_t i) const {
    return state_.nodes[node_of_slot_.empty() ? i : node_of_slot_[i]];
  }
  // The original nodes [first_original, end_original) a live slot covers.
  std::uint32_t first_original(std::uint32_t slot) const { return origin_.empty() ? slot : origin_[slot]; }
  std::uint32_t end_original(std::uint32_t slot) const {
    const std::uint32_t following = next(slot);
    return following == kNoSlot ? originals_ : first_original(following);
  }
  std::uint32_t next(std::uint32_t slot) const { return live_.next(slot); }
  std::uint32_t prev(std::uint32_t slot) const { return live_.prev(slot); }
  std::uint64_t source_begin(std::uint32_t slot) const { return original_node(first_original(slot)).source_begin; }
  std::uint64_t source_end(std::uint32_t slot) const { return original_node(end_original(slot) - 1).source_end; }

  // Renumbers the live slots 0, 1, 2, ... in order once three slots in four
  // are dead. Pair rounds kill slots all over the sequence; dropping the
  // dead ones keeps the working arrays as dense as the live sequence, so the
  // many small late rounds touch arrays the size of what is left, not of the
  // whole input. Slot order is kept, so every choice is the same; the arrays
  // keep their capacity, and origin_ costs at most a byte per token.
  void compact() {
    const std::vector<std::uint32_t> word_ranks = live_.word_ranks();
    const bool first_compaction = origin_.empty();
    std::vector<std::uint32_t> origin;
    if (first_compaction) origin.reserve(live_count_);
    GrammarLiveSlots live(live_count_);
    const auto new_slot = [&](std::uint32_t old) { return old == kNoSlot ? kNoSlot : live_.rank_with(word_ranks, old); };
    for (const auto& [symbol, entry] : macro_runs_) {
      for (const RunAt& run : entry.runs) {
        if (!live_.live(run.slot)) throw std::logic_error("grammar macro run starts at a dead slot");
      }
    }
    consistent_ = false;
    std::uint32_t fresh = 0;
    for (std::uint32_t old = head_; old != kNoSlot; old = next(old), ++fresh) {
      symbol_[fresh] = symbol_[old];
      if (first_compaction) {
        origin.push_back(old);
      } else {
        origin_[fresh] = origin_[old];
      }
      pairs_->move_occurrence(old, fresh, new_slot);
    }
    pairs_->finish_renumbering(fresh, new_slot);
    for (auto& [symbol, entry] : macro_runs_) {
      for (RunAt& run : entry.runs) run.slot = new_slot(run.slot);
      if (entry.ranked) entry.candidate.first_begin = new_slot(static_cast<std::uint32_t>(entry.candidate.first_begin));
    }
    macro_choice_.clear();
    for (const auto& [symbol, entry] : macro_runs_) {
      if (entry.ranked) macro_choice_.insert(entry.candidate);
    }
    symbol_.resize(fresh);
    if (first_compaction) {
      origin_ = std::move(origin);
    } else {
      origin_.resize(fresh);
    }
    live_ = std::move(live);
    slots_ = fresh;
    head_ = fresh == 0 ? kNoSlot : 0;
    consistent_ = true;
  }

  // Whether the nodes from `first` to `last` cover tokens of one segment.
  bool within_one_segment(std::uint32_t first, std::uint32_t last) const {
    if (!has_segments_) return true;
    const std::vector<std::uint64_t>& segments = *segments_;
    const std::uint64_t begin = source_begin(first);
    const std::uint64_t end = source_end(last);
    return begin < end && end <= segments.size() && segments[begin] == segments[end - 1];
  }

  // Whether the `count` nodes from `first` to `last` may become one macro:
  // one segment, the match rules, and no protected interval violated.
  template <class SymbolAt>
  bool may_merge(std::uint32_t first, std::uint32_t last, std::uint64_t count, SymbolAt symbol_at) const {
    if (!within_one_segment(first, last)) return false;
    if (has_marker_rules_ && !symbols_satisfy_marker_rules(ordered_, suffix_, count, symbol_at)) return false;
    if (protection_.empty()) return true;
    const std::uint64_t begin = source_begin(first);
    const std::uint64_t end = source_end(last);
    return begin >= end || !protection_.violated_by(begin, end);
  }

  bool may_pair(std::uint32_t first, std::uint32_t second) const {
    return may_merge(first, second, 2, [&](std::uint64_t i) { return symbol_[i == 0 ? first : second]; });
  }

  // Calls emit(first slot, length) for every run of the stretch of equal
  // symbols that starts at `first`, as the run producers cut it: a run ends
  // where the symbol or the segment changes, and is kept when it has two
  // nodes or more and may be merged. Returns the slot after the stretch.
  template <class Emit>
  std::uint32_t scan_stretch(std::uint32_t first, Emit emit) const {
    const SymbolId symbol = symbol_[first];
    std::uint32_t begin = first;
    while (begin != kNoSlot && symbol_[begin] == symbol) {
      std::uint32_t last = begin;
      std::uint32_t length = 1;
      for (std::uint32_t at = next(begin); at != kNoSlot && symbol_[at] == symbol && within_one_segment(begin, at);
           at = next(at)) {
        last = at;
        ++length;
      }
      if (length >= 2 && may_merge(begin, last, length, [&](std::uint64_t) { return symbol; })) emit(begin, length);
      begin = next(last);
    }
    return begin;
  }

  std::uint32_t stretch_first(std::uint32_t slot) const {
    while (prev(slot) != kNoSlot && symbol_[prev(slot)] == symbol_[slot]) slot = prev(slot);
    return slot;
  }

  std::uint32_t stretch_last(std::uint32_t slot) const {
    while (next(slot) != kNoSlot && symbol_[next(slot)] == symbol_[slot]) slot = next(slot);
    return slot;
  }

  // Every exact run of the sequence, grouped by (symbol, length) and ranked
  // once: folding runs leaves every other run as it is and never makes one.
  void find_exact_runs() {
    struct FoundRun {
      std::uint32_t symbol;
      std::uint32_t length;
      std::uint32_t slot;
    };
    std::vector<FoundRun> found;
    for (std::uint32_t slot = head_; slot != kNoSlot;) {
      slot = scan_stretch(slot, [&](std::uint32_t first, std::uint32_t length) {
        found.push_back({symbol_[first].value, length, first});
      });
    }
    std::sort(found.begin(), found.end(), [](const FoundRun& a, const FoundRun& b) {
      return std::tie(a.symbol, a.length, a.slot) < std::tie(b.symbol, b.length, b.slot);
    });
    run_slots_.reserve(found.size());
    for (const FoundRun& run : found) {
      if (run_candidates_.empty() || run_candidates_.back().candidate.symbol_a.value != run.symbol ||
          run_candidates_.back().candidate.length != run.length) {
        RunCandidate opened;
        opened.candidate.kind = GrammarProducerKind::AdjacentRunProducer;
        opened.candidate.symbol_a = SymbolId{run.symbol};
        opened.candidate.length = run.length;
        opened.candidate.first_begin = run.slot;
        opened.candidate.max_length = run.length;
        opened.offset = run_slots_.size();
        run_candidates_.push_back(opened);
      }
      GrammarCandidate& candidate = run_candidates_.back().candidate;
      candidate.count += 1;
      candidate.gain = candidate.count * (run.length - 1);
      run_slots_.push_back(run.slot);
    }
    std::sort(run_candidates_.begin(), run_candidates_.end(), [](const RunCandidate& a, const RunCandidate& b) {
      return exact_run_candidate_better(a.candidate, b.candidate);
    });
  }

  bool forms_macro_runs(SymbolId symbol) const {
    if (symbol.valid() && first_new_symbol_.valid() && symbol.value >= first_new_symbol_.value &&
        symbol.value < next_symbol_.value) {
      if (defs_[base_defs_ + (symbol.value - first_new_symbol_.value)].level != MacroLevel::LP) return true;
    }
    return !input_macro_symbols_.empty() && input_macro_symbols_.contains(symbol.value);
  }

  // Pairs and macro runs of the sequence as run folding left it.
  void start_pair_phase() {
    run_slots_ = {};
    run_candidates_ = {};
    pairs_ = std::make_unique<GrammarPairIndex>(slots_);
    for (std::uint32_t slot = head_; slot != kNoSlot; slot = next(slot)) {
      const std::uint32_t second = next(slot);
      if (second != kNoSlot && symbol_[slot] != symbol_[second] && may_pair(slot, second)) {
        pairs_->add(symbol_[slot], symbol_[second], slot);
      }
    }
    pairs_->queue_added_pairs();
    for (std::uint32_t slot = head_; slot != kNoSlot;) {
      if (forms_macro_runs(symbol_[slot])) {
        slot = scan_stretch(slot, [&](std::uint32_t first, std::uint32_t length) { add_macro_run(first, length); });
      } else {
        slot = next(slot);
      }
    }
    std::vector<std::uint32_t> symbols;
    for (const auto& [symbol, runs] : macro_runs_) symbols.push_back(symbol);
    for (const std::uint32_t symbol : symbols) rank_macro_runs(SymbolId{symbol});
  }

  void add_macro_run(std::uint32_t first, std::uint32_t length) {
    macro_runs_[symbol_[first].value].runs.push_back({first, length});
  }

  // Replaces the runs of `symbol` that started within the slots [low, high]
  // by the runs of the stretch now starting at `first`.
  void restretch(SymbolId symbol, std::uint32_t low, std::uint32_t high, std::uint32_t first) {
    std::vector<RunAt>& runs = macro_runs_[symbol.value].runs;
    std::erase_if(runs, [&](const RunAt& run) { return run.slot >= low && run.slot <= high; });
    scan_stretch(first, [&](std::uint32_t slot, std::uint32_t length) { add_macro_run(slot, length); });
  }

  // Ranks the symbol's runs again in the macro-run choice; only symbols whose
  // runs pass the producer's threshold are ranked.
  void rank_macro_runs(SymbolId symbol) {
    const auto found = macro_runs_.find(symbol.value);
    if (found == macro_runs_.end()) return;
    MacroRuns& entry = found->second;
    if (entry.ranked) macro_choice_.erase(entry.candidate);
    entry.ranked = false;
    if (entry.runs.empty()) {
      macro_runs_.erase(found);
      return;
    }
    std::sort(entry.runs.begin(), entry.runs.end(), [](const RunAt& a, const RunAt& b) { return a.slot < b.slot; });
    GrammarCandidate& candidate = entry.candidate;
    candidate = GrammarCandidate{};
    candidate.kind = GrammarProducerKind::NativeMacroRunProducer;
    candidate.symbol_a = symbol;
    candidate.first_begin = entry.runs.front().slot;
    for (const RunAt& run : entry.runs) {
      candidate.count += 1;
      candidate.gain += run.length - 1;
      candidate.max_length = std::max<std::uint64_t>(candidate.max_length, run.length);
    }
    if (candidate.gain >= kMacroRunMinGain) {
      macro_choice_.insert(candidate);
      entry.ranked = true;
    }
  }

  // Collapses `length` nodes from `first` into one node of `symbol` at
  // `first`, dropping the pair occurrences that start at its parts or just
  // before it.
  void collapse(std::uint32_t first, std::uint64_t length, SymbolId symbol) {
    if (pairs_) {
      const std::uint32_t before = prev(first);
      if (before != kNoSlot) pairs_->remove_at(before);
      pairs_->remove_at(first);
    }
    std::uint32_t part = first;
    for (std::uint64_t k = 1; k < length; ++k) {
      part = next(part);
      if (pairs_) pairs_->remove_at(part);
      live_.kill(part);
    }
    symbol_[first] = symbol;
    live_count_ -= length - 1;
  }

  // Adds the pairs on both sides of the nodes merged in one pass; a pair
  // between two of them is added once, from its left node.
  void add_pairs_around(const std::vector<std::uint32_t>& merged, SymbolId first_made) {
    if (!pairs_) return;
    const auto made_now = [&](SymbolId symbol) { return symbol.valid() && symbol.value >= first_made.value; };
    for (const std::uint32_t slot : merged) {
      const std::uint32_t before = prev(slot);
      if (before != kNoSlot && !made_now(symbol_[before]) && symbol_[before] != symbol_[slot] &&
          may_pair(before, slot)) {
        pairs_->add(symbol_[before], symbol_[slot], before);
      }
      const std::uint32_t after = next(slot);
      if (after != kNoSlot && symbol_[after] != symbol_[slot] && may_pair(slot, after)) {
        pairs_->add(symbol_[slot], symbol_[after], slot);
      }
    }
    pairs_->queue_added_pairs();
  }

  // Appends `count` new definitions through make(k), all or none, and
  // returns the index of the first; the marker tables learn them.
  template <class Make>
  std::size_t make_macros(std::size_t count, Make make) {
    const std::size_t first = defs_.size();
    const SymbolId next_symbol = next_symbol_;
    try {
      for (std::size_t k = 0; k < count; ++k) make(k);
      // Checked here, as apply would right after making the definitions,
      // because the state's chunks are only rebuilt at the end.
      if (state_.target_nodes_per_chunk == 0 || state_.worker_count == 0) {
        throw std::invalid_argument("invalid grammar state chunking config");
      }
    } catch (...) {
      defs_.resize(first);
      next_symbol_ = next_symbol;
      throw;
    }
    for (std::size_t k = first; k < defs_.size(); ++k) extend_marker_tables(ordered_, suffix_, defs_[k]);
    return first;
  }

  void finish_commit() {
    applied_ += 1;
    consistent_ = true;
  }

  GrammarState& state_;
  std::uint32_t slots_ = 0;
  std::vector<SymbolId> symbol_;
  std::vector<std::uint32_t> node_of_slot_;  // by original index; empty: original i is node i
  std::vector<std::uint32_t> origin_;        // first original of each slot; empty: slot i starts at original i
  std::uint32_t originals_ = 0;
  std::uint32_t head_ = kNoSlot;
  GrammarLiveSlots live_{0};
  std::uint64_t live_count_ = 0;
  std::uint64_t applied_ = 0;
  bool consistent_ = true;  // false while a merge is half done

  SharedValue<std::vector<std::uint64_t>> segments_;
  bool has_segments_ = false;
  std::vector<OrderedMarkerDeltas> ordered_;
  SnapshotSuffixMarkers suffix_;
  bool has_marker_rules_ = false;
  ProtectedSpanIndex protection_;

  std::vector<GrammarMacroDef> defs_;  // the state's, then the new ones
  std::size_t base_defs_ = 0;
  SymbolId first_new_symbol_;
  SymbolId next_symbol_;
  std::unordered_set<std::uint32_t> input_macro_symbols_;  // RP and semantic macros of the state

  std::vector<RunCandidate> run_candidates_;  // best first
  std::vector<std::uint32_t> run_slots_;
  std::size_t next_run_candidate_ = 0;

  std::unique_ptr<GrammarPairIndex> pairs_;
  std::uint32_t chosen_pair_ = kNoSlot;
  std::unordered_map<std::uint32_t, MacroRuns> macro_runs_;
  std::set<GrammarCandidate, MacroRunOrder> macro_choice_;
};

IncrementalRounds::IncrementalRounds(GrammarState& state) : state_(state) {}

IncrementalRounds::~IncrementalRounds() = default;

RoundFinding IncrementalRounds::find(GrammarProducerKind producer) {
  if (!sequence_) sequence_ = std::make_unique<Sequence>(state_);
  switch (producer) {
    case GrammarProducerKind::PairGrammarProducer: return sequence_->find_pair();
    case GrammarProducerKind::NativeMacroRunProducer: return sequence_->find_macro_run();
    default: return sequence_->find_exact_run();
  }
}

CommitOutcome IncrementalRounds::commit(GrammarProducerKind producer) {
  switch (producer) {
    case GrammarProducerKind::PairGrammarProducer: sequence_->commit_pair(); break;
    case GrammarProducerKind::NativeMacroRunProducer: sequence_->commit_macro_run(); break;
    default: sequence_->commit_exact_run(); break;
  }
  return {};
}

std::uint64_t IncrementalRounds::generation() const {
  return state_.generation + (sequence_ ? sequence_->applied() : 0);
}

std::uint64_t IncrementalRounds::live_node_count() const {
  return sequence_ ? sequence_->live() : state_.live_node_count;
}

void IncrementalRounds::finish() {
  if (sequence_) sequence_->install();
}

}  // namespace quillmoth::grammar_engine_detail
