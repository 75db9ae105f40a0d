#pragma once

#include <cstdint>
#include <memory>

#include "grammar/grammar_engine_schedule.hpp"
#include "grammar/grammar_state.hpp"

namespace quillmoth::grammar_engine_detail {

// The engine's rounds over a working copy of the live sequence that each
// rewrite changes only where it applies, with the same choices, macro
// definitions and final state as rounds of fresh snapshots would give:
//  - exact runs never change while runs are folded, so they are found and
//    ranked once;
//  - pair occurrences are kept per pair and ranked in a heap, each rewrite
//    updating the pairs beside the nodes it merges;
//  - runs of RP and semantic macros are kept per symbol and refreshed where
//    a merge shortens them or a new macro forms them;
//  - dense indices come from a count of live slots.
// The state's nodes and chunks are replaced once, by finish(), with the
// nodes of the last generation.
class IncrementalRounds {
 public:
  explicit IncrementalRounds(GrammarState& state);
  ~IncrementalRounds();
  IncrementalRounds(const IncrementalRounds&) = delete;
  IncrementalRounds& operator=(const IncrementalRounds&) = delete;

  RoundFinding find(GrammarProducerKind producer);
  CommitOutcome commit(GrammarProducerKind producer);
  std::uint64_t generation() const;
  std::uint64_t live_node_count() const;
  void finish();

 private:
  class Sequence;
  GrammarState& state_;
  std::unique_ptr<Sequence> sequence_;
};

}  // namespace quillmoth::grammar_engine_detail
