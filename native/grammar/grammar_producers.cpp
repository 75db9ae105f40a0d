/*
 * Runs one discovery round for one producer. It snapshots the grammar state, builds the dense view
 * and the chunk-to-worker index, and scans the dense sequence for the producer's pattern: maximal
 * runs of one symbol, runs of non-LP macro symbols, or adjacent pairs of different symbols. Each
 * found span becomes an occurrence carrying node ids, times, owner chunk and worker, and is also
 * filed in its worker's bucket. Occurrences are sorted and grouped into candidates by (kind,
 * symbol_a, symbol_b, length); the producer's comparator and threshold then pick at most one,
 * whose occurrences form the proposal.
 */
#include "grammar/grammar_producers.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "grammar/grammar_choice.hpp"
#include "grammar/grammar_dense_view.hpp"

namespace quillmoth {

namespace {

using namespace grammar_choice_detail;

// What a scan found before the frame completes it: a half-open dense span
// and the occurrence's key.
struct FoundSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  SymbolId symbol_a;
  SymbolId symbol_b;
  // This is the run length for exact runs and 2 for pairs, but 0 for macro runs, so all runs of
  // one macro symbol group into one candidate whatever their lengths.
  std::uint64_t length = 0;
};

// Whether the tokens under the dense span violate a protected interval, by
// the same test the commit plan applies. Such an occurrence is never
// proposed: one refused occurrence would reject the whole plan.
bool span_violates_protection(const GrammarSnapshot& snapshot, std::uint64_t begin, std::uint64_t end) {
  const std::uint64_t source_begin = snapshot.nodes[begin].source_begin;
  const std::uint64_t source_end = snapshot.nodes[end - 1].source_end;
  // Nodes that cover no tokens cannot touch a protected interval.
  if (source_begin >= source_end) return false;
  return classify_protected_span(*snapshot.protected_intervals, source_begin, source_end).second !=
         BoundaryViolation::none;
}

// Maximal runs of one symbol within one segment that pass the match rules
// and respect the protected intervals; a run failing either is dropped
// whole, never split.
template <class Emit>
void scan_runs(const GrammarSnapshot& snapshot, const GrammarDenseView& view, Emit emit) {
  const std::uint64_t count = view.symbols.size();
  std::uint64_t i = 0;
  while (i < count) {
    // The run grows while the symbol repeats and [i, j + 1) stays in one segment, so a segment
    // boundary ends a run even when the symbol continues past it.
    std::uint64_t j = i + 1;
    while (j < count && view.symbols[j] == view.symbols[i] && snapshot.span_within_one_segment(i, j + 1)) ++j;
    // Example: A A A B in one segment emits [0, 3) if the whole run passes; then i = 3 gives a run
    // of one, which is skipped.
    if (j - i >= 2 && span_satisfies_match_rules(snapshot, i, j) && !span_violates_protection(snapshot, i, j)) {
      emit(i, j);
    }
    // Scanning resumes after the run, so runs never overlap and a failed run is never retried
    // shorter.
    i = j;
  }
}

std::vector<FoundSpan> scan_exact_runs(const GrammarSnapshot& snapshot, const GrammarDenseView& view) {
  std::vector<FoundSpan> found;
  scan_runs(snapshot, view, [&](std::uint64_t begin, std::uint64_t end) {
    found.push_back({begin, end, view.symbols[begin], SymbolId{}, end - begin});
  });
  return found;
}

std::vector<FoundSpan> scan_macro_runs(const GrammarSnapshot& snapshot, const GrammarDenseView& view) {
  std::unordered_set<SymbolId> macro_symbols;
  for (const GrammarMacroDef& def : *snapshot.macro_defs) {
    if (def.level != MacroLevel::LP) macro_symbols.insert(def.symbol);
  }
  std::vector<FoundSpan> found;
  scan_runs(snapshot, view, [&](std::uint64_t begin, std::uint64_t end) {
    // These are the same runs as in the exact scan, kept only for the non-LP macro symbols.
    if (macro_symbols.contains(view.symbols[begin])) found.push_back({begin, end, view.symbols[begin], SymbolId{}, 0});
  });
  return found;
}

std::vector<FoundSpan> scan_pairs(const GrammarSnapshot& snapshot, const GrammarDenseView& view) {
  std::vector<FoundSpan> found;
  const std::uint64_t count = view.symbols.size();
  for (std::uint64_t i = 0; i + 1 < count; ++i) {
    // Equal neighbours are skipped because they form runs. Overlapping pairs are all kept: A B A B
    // gives AB at 0 and 2 and BA at 1.
    if (!span_satisfies_match_rules(snapshot, i, i + 2) || view.symbols[i] == view.symbols[i + 1]) continue;
    if (span_violates_protection(snapshot, i, i + 2)) continue;
    found.push_back({i, i + 2, view.symbols[i], view.symbols[i + 1], 2});
  }
  return found;
}

const char* invalid_owner_message(GrammarProducerKind kind) {
  switch (kind) {
    case GrammarProducerKind::PairGrammarProducer: return "grammar pair occurrence has invalid owner chunk";
    case GrammarProducerKind::NativeMacroRunProducer: return "grammar macro-run occurrence has invalid owner chunk";
    default: return "grammar round occurrence has invalid owner chunk";
  }
}

GrammarAction action_of(GrammarProducerKind kind) {
  switch (kind) {
    case GrammarProducerKind::PairGrammarProducer: return GrammarAction::replace_pair;
    case GrammarProducerKind::NativeMacroRunProducer: return GrammarAction::compress_maximal_runs;
    default: return GrammarAction::replace_exact_runs;
  }
}

GrammarCandidate open_candidate(const GrammarOccurrence& occurrence) {
  const std::uint64_t span = occurrence.end - occurrence.begin;
  GrammarCandidate candidate;
  candidate.kind = occurrence.kind;
  candidate.symbol_a = occurrence.symbol_a;
  candidate.symbol_b = occurrence.symbol_b;
  candidate.length = occurrence.length;
  candidate.count = 1;
  candidate.first_begin = occurrence.begin;
  // A run of span n collapses to one node and saves n - 1; a pair's gain is set later by
  // group_candidates.
  candidate.gain = occurrence.kind == GrammarProducerKind::PairGrammarProducer ? 0 : span - 1;
  candidate.max_length = span;
  return candidate;
}

void fold_into_candidate(GrammarCandidate& candidate, const GrammarOccurrence& occurrence) {
  const std::uint64_t span = occurrence.end - occurrence.begin;
  candidate.count += 1;
  candidate.first_begin = std::min(candidate.first_begin, occurrence.begin);
  switch (candidate.kind) {
    // All runs in an adjacent-run candidate share one length, so each span equals it: three runs
    // of 4 give 3 * 3 = 9.
    case GrammarProducerKind::AdjacentRunProducer: candidate.gain = candidate.count * (span - 1); break;
    case GrammarProducerKind::NativeMacroRunProducer:
      // Macro runs of one symbol differ in length, so their savings add up: runs of 3 and 5 give 2
      // + 4 = 6, with max_length 5.
      candidate.gain += span - 1;
      candidate.max_length = std::max(candidate.max_length, span);
      break;
    default: break;
  }
}

bool same_key(const GrammarCandidate& candidate, const GrammarOccurrence& occurrence) {
  return candidate.kind == occurrence.kind && candidate.symbol_a == occurrence.symbol_a &&
         candidate.symbol_b == occurrence.symbol_b && candidate.length == occurrence.length;
}

std::vector<GrammarCandidate> group_candidates(const std::vector<GrammarOccurrence>& occurrences) {
  std::vector<GrammarOccurrence> sorted = occurrences;
  // Sorting puts each key's occurrences together in ascending begin. unique then drops copies that
  // differ at most in worker, so each span counts once.
  std::sort(sorted.begin(), sorted.end(), grammar_occurrence_less);
  sorted.erase(std::unique(sorted.begin(), sorted.end(), same_grammar_occurrence), sorted.end());
  std::vector<GrammarCandidate> candidates;
  for (const GrammarOccurrence& occurrence : sorted) {
    // One pass opens a candidate at each new key and folds the following occurrences into it.
    if (candidates.empty() || !same_key(candidates.back(), occurrence)) {
      candidates.push_back(open_candidate(occurrence));
    } else {
      fold_into_candidate(candidates.back(), occurrence);
    }
  }
  // Every candidate in a round has the round's kind, so the front decides for all of them, and a
  // pair's gain comes from its count alone.
  if (!candidates.empty() && candidates.front().kind == GrammarProducerKind::PairGrammarProducer) {
    for (GrammarCandidate& candidate : candidates) candidate.gain = pair_candidate_gain(candidate.count);
  }
  return candidates;
}

// The best candidate, or nothing when it misses the producer's threshold.
const GrammarCandidate* choose_candidate(GrammarProducerKind producer, const std::vector<GrammarCandidate>& candidates) {
  bool (*better)(const GrammarCandidate&, const GrammarCandidate&) = exact_run_candidate_better;
  if (producer == GrammarProducerKind::PairGrammarProducer) better = pair_candidate_better;
  if (producer == GrammarProducerKind::NativeMacroRunProducer) better = macro_run_candidate_better;
  const GrammarCandidate* best = nullptr;
  for (const GrammarCandidate& candidate : candidates) {
    // A later candidate replaces the best only when better says so, so the earliest in grouping
    // order wins when neither is better.
    if (best == nullptr || better(candidate, *best)) best = &candidate;
  }
  if (best == nullptr) return nullptr;
  // Thresholds differ: pairs need kPairMinOccurrences occurrences, macro runs need
  // kMacroRunMinGain, and exact runs need any nonzero gain.
  switch (producer) {
    case GrammarProducerKind::PairGrammarProducer: return best->count >= kPairMinOccurrences ? best : nullptr;
    case GrammarProducerKind::NativeMacroRunProducer: return best->gain >= kMacroRunMinGain ? best : nullptr;
    default: return best->gain != 0 ? best : nullptr;
  }
}

GrammarRound run_round(const GrammarState& state, GrammarProducerKind producer) {
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const GrammarDenseView view = build_grammar_dense_view(snapshot);
  const std::vector<std::uint64_t> worker_of_chunk = build_chunk_worker_index(snapshot);

  GrammarRound round;
  round.generation = snapshot.generation;
  round.producer = producer;
  // Buckets are indexed by worker number, one per number up to the largest, so chunks on workers 0
  // and 2 give three buckets with the middle one empty.
  if (!snapshot.chunks.empty()) {
    std::uint64_t last_worker = 0;
    for (const GrammarChunk& chunk : snapshot.chunks) last_worker = std::max(last_worker, chunk.worker);
    round.workers.resize(last_worker + 1);
    for (std::uint64_t worker = 0; worker <= last_worker; ++worker) round.workers[worker].worker = worker;
    for (const GrammarChunk& chunk : snapshot.chunks) round.workers[chunk.worker].chunk_ids.push_back(chunk.chunk_id);
  }

  std::vector<FoundSpan> found;
  switch (producer) {
    case GrammarProducerKind::PairGrammarProducer: found = scan_pairs(snapshot, view); break;
    case GrammarProducerKind::NativeMacroRunProducer: found = scan_macro_runs(snapshot, view); break;
    default: found = scan_exact_runs(snapshot, view); break;
  }
  round.occurrences.reserve(found.size());
  for (const FoundSpan& span : found) {
    GrammarOccurrence occurrence;
    occurrence.kind = producer;
    occurrence.symbol_a = span.symbol_a;
    occurrence.symbol_b = span.symbol_b;
    occurrence.length = span.length;
    occurrence.begin = span.begin;
    occurrence.end = span.end;
    occurrence.first_node_id = view.node_ids[span.begin];
    occurrence.last_node_id = view.node_ids[span.end - 1];
    occurrence.start_ns = view.start_ns[span.begin];
    occurrence.end_ns = view.end_ns[span.end - 1];
    // The owner is the chunk of the span's first node, and crosses_chunk is set when the last node
    // lies in another chunk.
    occurrence.owner_chunk = snapshot.nodes[span.begin].chunk_id;
    // A first node outside every listed chunk stops the round with an exception naming the
    // producer.
    if (occurrence.owner_chunk == kNoGrammarId || occurrence.owner_chunk >= worker_of_chunk.size()) {
      throw std::invalid_argument(invalid_owner_message(producer));
    }
    occurrence.worker = worker_of_chunk[occurrence.owner_chunk];
    occurrence.crosses_chunk = snapshot.nodes[span.end - 1].chunk_id != occurrence.owner_chunk;
    // An occurrence whose worker has no bucket is kept only in the flat list.
    if (occurrence.worker < round.workers.size()) round.workers[occurrence.worker].occurrences.push_back(occurrence);
    round.occurrences.push_back(occurrence);
  }

  round.candidates = group_candidates(round.occurrences);
  const GrammarCandidate* best = choose_candidate(producer, round.candidates);
  // Without a proposal the round still reports its occurrences and candidates, and found stays
  // false.
  if (best == nullptr) return round;

  round.found = true;
  GrammarProposal& proposal = round.proposal;
  proposal.action = action_of(producer);
  proposal.generation = snapshot.generation;
  proposal.kind = best->kind;
  proposal.symbol_a = best->symbol_a;
  proposal.symbol_b = best->symbol_b;
  proposal.length = best->length;
  proposal.count = best->count;
  proposal.gain = best->gain;
  proposal.first_begin = best->first_begin;
  proposal.max_length = best->max_length;
  for (const GrammarOccurrence& occurrence : round.occurrences) {
    if (same_key(*best, occurrence)) proposal.occurrences.push_back(occurrence);
  }
  std::sort(proposal.occurrences.begin(), proposal.occurrences.end(), grammar_occurrence_less);
  return round;
}

}  // namespace

// The switch has no default, so values outside the enum fall through to "unknown".
std::string_view grammar_producer_name(GrammarProducerKind kind) {
  switch (kind) {
    case GrammarProducerKind::AdjacentRunProducer: return "AdjacentRunProducer";
    case GrammarProducerKind::PairGrammarProducer: return "PairGrammarProducer";
    case GrammarProducerKind::NativeMacroRunProducer: return "NativeMacroRunProducer";
  }
  return "unknown";
}

std::string_view grammar_action_name(GrammarAction action) {
  switch (action) {
    case GrammarAction::replace_exact_runs: return "replace_exact_runs";
    case GrammarAction::replace_pair: return "replace_pair";
    case GrammarAction::compress_maximal_runs: return "compress_maximal_runs";
  }
  return "unknown";
}

// Chunk ids must lie below the number of chunks: three chunks with ids 0, 1 and 2 pass, while an
// id of 3 throws. Ids that no chunk lists keep worker 0, and a repeated id takes the last such
// chunk's worker.
std::vector<std::uint64_t> build_chunk_worker_index(const GrammarSnapshot& snapshot) {
  std::vector<std::uint64_t> worker_of_chunk(snapshot.chunks.size(), 0);
  for (const GrammarChunk& chunk : snapshot.chunks) {
    if (chunk.chunk_id == kNoGrammarId || chunk.chunk_id >= worker_of_chunk.size()) {
      throw std::invalid_argument("grammar round references invalid chunk id");
    }
    worker_of_chunk[chunk.chunk_id] = chunk.worker;
  }
  return worker_of_chunk;
}

// Worker comes last, so occurrences equal except for worker sit side by side, and unique, using
// same_grammar_occurrence which ignores worker, keeps the one with the lowest worker.
bool grammar_occurrence_less(const GrammarOccurrence& a, const GrammarOccurrence& b) {
  return std::tuple(static_cast<std::int32_t>(a.kind), a.symbol_a.value, a.symbol_b.value, a.length, a.begin, a.end,
                    a.worker) < std::tuple(static_cast<std::int32_t>(b.kind), b.symbol_a.value, b.symbol_b.value,
                                           b.length, b.begin, b.end, b.worker);
}

bool same_grammar_occurrence(const GrammarOccurrence& a, const GrammarOccurrence& b) {
  return a.kind == b.kind && a.symbol_a == b.symbol_a && a.symbol_b == b.symbol_b && a.length == b.length &&
         a.begin == b.begin && a.end == b.end;
}

// The three entry points differ only in the producer kind they pass to run_round.
GrammarRound run_adjacent_run_round(const GrammarState& state) {
  return run_round(state, GrammarProducerKind::AdjacentRunProducer);
}

GrammarRound run_pair_grammar_round(const GrammarState& state) {
  return run_round(state, GrammarProducerKind::PairGrammarProducer);
}

GrammarRound run_native_macro_run_round(const GrammarState& state) {
  return run_round(state, GrammarProducerKind::NativeMacroRunProducer);
}

}  // namespace quillmoth
