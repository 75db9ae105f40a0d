#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grammar/grammar_snapshot.hpp"
#include "grammar/grammar_state.hpp"
#include "model/ids.hpp"

namespace quillmoth {

// The three producers of the engine; the numbers are also the kinds of the
// occurrences and candidates each one finds.
enum class GrammarProducerKind : std::int32_t {
  AdjacentRunProducer = 0,
  PairGrammarProducer = 1,
  NativeMacroRunProducer = 2,
};

// "AdjacentRunProducer", ...; "unknown" for other values.
std::string_view grammar_producer_name(GrammarProducerKind kind);

// The rewrite a producer proposes; each producer proposes only its own.
enum class GrammarAction : std::uint32_t {
  replace_exact_runs = 0,
  replace_pair = 1,
  compress_maximal_runs = 2,
};

// "replace_exact_runs", ...; "unknown" for other values.
std::string_view grammar_action_name(GrammarAction action);

// One place in the dense live sequence where a producer's pattern occurs.
struct GrammarOccurrence {
  GrammarProducerKind kind = GrammarProducerKind::AdjacentRunProducer;
  SymbolId symbol_a;  // the run's symbol, or a pair's first symbol
  SymbolId symbol_b;  // a pair's second symbol; invalid for runs
  std::uint64_t length = 0;  // run length, 2 for a pair, 0 for a macro run
  std::uint32_t first_node_id = kNoGrammarId;
  std::uint32_t last_node_id = kNoGrammarId;
  std::uint64_t begin = 0;  // dense indices, half-open
  std::uint64_t end = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint32_t owner_chunk = kNoGrammarId;
  std::uint64_t worker = 0;
  bool crosses_chunk = false;
};

// All occurrences with one (kind, symbol_a, symbol_b, length).
struct GrammarCandidate {
  GrammarProducerKind kind = GrammarProducerKind::AdjacentRunProducer;
  SymbolId symbol_a;
  SymbolId symbol_b;
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  std::uint64_t first_begin = 0;
  std::uint64_t gain = 0;
  std::uint64_t max_length = 0;
};

// The chunks of one worker and the occurrences they own.
struct GrammarWorkerBucket {
  std::uint64_t worker = 0;
  std::vector<std::uint32_t> chunk_ids;
  std::vector<GrammarOccurrence> occurrences;
};

// The chosen candidate with its occurrences, as the commit plan takes it.
struct GrammarProposal {
  GrammarAction action = GrammarAction::replace_exact_runs;
  std::uint64_t generation = 0;
  GrammarProducerKind kind = GrammarProducerKind::AdjacentRunProducer;
  SymbolId symbol_a;
  SymbolId symbol_b;
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  std::uint64_t gain = 0;
  std::uint64_t first_begin = 0;
  std::uint64_t max_length = 0;
  std::vector<GrammarOccurrence> occurrences;  // by grammar_occurrence_less
};

struct GrammarRound {
  bool found = false;
  std::uint64_t generation = 0;
  GrammarProducerKind producer = GrammarProducerKind::AdjacentRunProducer;
  std::vector<GrammarWorkerBucket> workers;  // index = worker
  std::vector<GrammarOccurrence> occurrences;  // in scan order
  std::vector<GrammarCandidate> candidates;  // in grouping order
  GrammarProposal proposal;
};

// Maximal runs of one symbol; proposes every run of the best (symbol,
// length) for one LP macro.
GrammarRound run_adjacent_run_round(const GrammarState& state);
// Adjacent pairs of different symbols; proposes every occurrence of the most
// frequent pair (two at least) for one RP macro.
GrammarRound run_pair_grammar_round(const GrammarState& state);
// Maximal runs of RP and semantic macro symbols; proposes every run of the
// best such symbol, one LP macro per run length.
GrammarRound run_native_macro_run_round(const GrammarState& state);

// The worker of every chunk, indexed by chunk_id; std::invalid_argument
// "grammar round references invalid chunk id" for a chunk id outside the
// chunk list.
std::vector<std::uint64_t> build_chunk_worker_index(const GrammarSnapshot& snapshot);

// Ascending by kind, symbol_a, symbol_b, length, begin, end, worker.
bool grammar_occurrence_less(const GrammarOccurrence& a, const GrammarOccurrence& b);
// Equal kind, symbols, length, begin and end.
bool same_grammar_occurrence(const GrammarOccurrence& a, const GrammarOccurrence& b);

// The macro-run producer's threshold: a candidate must save two nodes.
inline constexpr std::uint64_t kMacroRunMinGain = 2;
// The pair producer's threshold: a pair must occur twice.
inline constexpr std::uint64_t kPairMinOccurrences = 2;

}  // namespace quillmoth
