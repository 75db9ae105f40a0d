#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grammar/grammar_commit.hpp"
#include "grammar/grammar_producers.hpp"
#include "grammar/grammar_state.hpp"

namespace quillmoth {

struct GrammarEngineLimits {
  // Pair discovery is skipped when run folding leaves more live nodes.
  std::uint64_t full_discovery_cap = 50000;
  // Producer runs allowed, closing rounds that find nothing included.
  std::uint64_t max_rounds = 10000;
};

enum class GrammarStopReason : std::uint32_t {
  done = 0,
  sequence_too_large_for_full_pair_discovery = 1,
  round_limit_exceeded = 2,
  commit_plan_rejected = 3,
  apply_rejected = 4,
};

// "done", ...; "unknown" for other values.
std::string_view grammar_stop_reason_name(GrammarStopReason reason);

// Whether a grammar that stopped for this reason is usable.
bool grammar_stop_reason_ok(GrammarStopReason reason);

enum class GrammarStepStatus : std::uint32_t {
  stop = 0,            // the producer found nothing
  action_selected = 1, // it proposed a rewrite
  error = 2,
};

// "stop", "action_selected", "error"; "unknown" for other values.
std::string_view grammar_step_status_name(GrammarStepStatus status);

// One round: the producer that ran, what it proposed, and the state's
// generation and live node count before and after the round.
struct GrammarStep {
  GrammarStage stage = GrammarStage::init;
  GrammarProducerKind producer = GrammarProducerKind::AdjacentRunProducer;
  GrammarStepStatus status = GrammarStepStatus::stop;
  std::uint64_t before_generation = 0;
  std::uint64_t after_generation = 0;
  std::uint64_t before_live_node_count = 0;
  std::uint64_t after_live_node_count = 0;
  GrammarAction action = GrammarAction::replace_exact_runs;
  std::uint64_t gain = 0;
  std::uint64_t replace_count = 0;
};

struct GrammarEngineResult {
  GrammarStopReason stop_reason = GrammarStopReason::done;
  std::vector<GrammarStep> steps;
  std::vector<GrammarCommitDiagnostic> commit_diagnostics;  // when a plan was rejected
  std::vector<GrammarCommitFailure> apply_diagnostics;      // when an apply failed
};

// Compresses the state in place: exact runs are folded first, then pair
// rounds alternate with rounds that fold runs of the new macros, until no
// pair repeats, the sequence is too long for pair discovery, the round limit
// is reached, or a rewrite is refused. The state keeps every rewrite made
// before the stop, and on an exception too.
GrammarEngineResult run_grammar_engine(GrammarState& state, const GrammarEngineLimits& limits);

}  // namespace quillmoth
