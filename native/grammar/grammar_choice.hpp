#pragma once

#include <tuple>

#include "grammar/grammar_producers.hpp"

namespace quillmoth::grammar_choice_detail {

// The order in which each producer prefers its candidates: whether `a` is
// strictly better than `b`. A producer keeps the first of equally good
// candidates. `first_begin` is only compared, so any measure that orders
// the live sequence like its dense indices serves.

// Larger gain, then longer runs, more runs, earlier, smaller symbol.
inline bool exact_run_candidate_better(const GrammarCandidate& a, const GrammarCandidate& b) {
  if (a.gain != b.gain) return a.gain > b.gain;
  if (a.length != b.length) return a.length > b.length;
  if (a.count != b.count) return a.count > b.count;
  if (a.first_begin != b.first_begin) return a.first_begin < b.first_begin;
  return a.symbol_a.value < b.symbol_a.value;
}

// More occurrences, then earlier, then by kind, symbols and length.
inline bool pair_candidate_better(const GrammarCandidate& a, const GrammarCandidate& b) {
  if (a.count != b.count) return a.count > b.count;
  return std::tuple(a.first_begin, static_cast<std::int32_t>(a.kind), a.symbol_a.value, a.symbol_b.value, a.length) <
         std::tuple(b.first_begin, static_cast<std::int32_t>(b.kind), b.symbol_a.value, b.symbol_b.value, b.length);
}

// Larger gain, then the longest run, more runs, earlier, smaller symbol.
inline bool macro_run_candidate_better(const GrammarCandidate& a, const GrammarCandidate& b) {
  if (a.gain != b.gain) return a.gain > b.gain;
  if (a.max_length != b.max_length) return a.max_length > b.max_length;
  if (a.count != b.count) return a.count > b.count;
  if (a.first_begin != b.first_begin) return a.first_begin < b.first_begin;
  return a.symbol_a.value < b.symbol_a.value;
}

// A pair's gain: what replacing `count` occurrences saves beyond the cost of
// its definition.
inline std::uint64_t pair_candidate_gain(std::uint64_t count) { return (count > 3 ? count : 3) - 3; }

}  // namespace quillmoth::grammar_choice_detail
