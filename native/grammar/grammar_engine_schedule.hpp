/*
 * Runs the engine's rounds as a small state machine over a backend. Run folding repeats until its
 * producer finds nothing. Pair rounds then alternate with macro-run folding rounds, each macro-run
 * phase lasting until it finds nothing. Each round calls the backend's find and records a
 * GrammarStep, then commits when something was found. A refused commit, the round limit or a pair
 * round that finds nothing ends the run. The result, the round counter and the state's stage are
 * shared across rounds, and the backend's finish runs on both normal return and exception.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "grammar/grammar_engine.hpp"

namespace quillmoth::grammar_engine_detail {

// What one producer run found.
struct RoundFinding {
  bool found = false;
  // action, gain and count are meaningful only when found is true.
  GrammarAction action = GrammarAction::replace_exact_runs;
  std::uint64_t gain = 0;
  std::uint64_t count = 0;
};

enum class CommitVerdict { applied, plan_rejected, apply_rejected };

struct CommitOutcome {
  CommitVerdict verdict = CommitVerdict::applied;
  std::vector<GrammarCommitDiagnostic> commit_diagnostics;
  std::vector<GrammarCommitFailure> apply_codes;
};

// The engine's schedule of rounds over a backend that runs one producer and
// commits what it found:
//   RoundFinding find(GrammarProducerKind);
//   CommitOutcome commit(GrammarProducerKind);  // the finding of the last find
//   std::uint64_t generation() const, live_node_count() const;
//   void finish();  // leaves every applied rewrite in the state
// The schedule writes the state's stage itself.
template <class Backend>
class GrammarSchedule {
 public:
  GrammarSchedule(GrammarState& state, const GrammarEngineLimits& limits, Backend& backend)
      : state_(state), limits_(limits), backend_(backend) {}

  GrammarEngineResult run() {
    try {
      run_rounds();
    } catch (...) {
      // Finish before rethrowing so the rewrites already applied stay in the state.
      backend_.finish();
      throw;
    }
    backend_.finish();
    // result_ is moved out, so run is meant to be called once.
    return std::move(result_);
  }

 private:
  enum class Phase { run_fold, pair_grammar, macro_run_fold, stopped };

  void run_rounds() {
    state_.stage = GrammarStage::run_fold;
    // With max_rounds 0, no producer runs and no step is recorded.
    if (limits_.max_rounds == 0) return stop(GrammarStopReason::round_limit_exceeded, GrammarStage::error);
    // rounds_ counts the round about to run, closing rounds that find nothing included. With
    // max_rounds 3, three finds run; the next next_round makes it 4 and stops.
    rounds_ = 1;
    Phase phase = Phase::run_fold;
    while (phase != Phase::stopped) phase = run_round(phase);
  }

  Phase run_round(Phase phase) {
    switch (phase) {
      case Phase::run_fold: {
        const GrammarStep step = find(GrammarStage::run_fold, GrammarProducerKind::AdjacentRunProducer);
        if (step.status == GrammarStepStatus::stop) {
          result_.steps.push_back(step);
          // Checked once run folding is done. With the cap at 50000, 50001 live nodes stops here
          // with stage done, which counts as usable.
          if (limits_.full_discovery_cap < backend_.live_node_count()) {
            stop(GrammarStopReason::sequence_too_large_for_full_pair_discovery, GrammarStage::done);
            return Phase::stopped;
          }
          state_.stage = GrammarStage::pair_grammar;
          return next_round(Phase::pair_grammar);
        }
        return commit(step) ? next_round(Phase::run_fold) : Phase::stopped;
      }
      case Phase::pair_grammar: {
        const GrammarStep step = find(GrammarStage::pair_grammar, GrammarProducerKind::PairGrammarProducer);
        if (step.status == GrammarStepStatus::stop) {
          result_.steps.push_back(step);
          stop(GrammarStopReason::done, GrammarStage::done);
          return Phase::stopped;
        }
        if (!commit(step)) return Phase::stopped;
        // Each applied pair is followed by macro-run folding, whose producer looks for runs of the
        // new macro.
        state_.stage = GrammarStage::macro_run_fold;
        return next_round(Phase::macro_run_fold);
      }
      case Phase::macro_run_fold: {
        const GrammarStep step = find(GrammarStage::macro_run_fold, GrammarProducerKind::NativeMacroRunProducer);
        if (step.status == GrammarStepStatus::stop) {
          result_.steps.push_back(step);
          state_.stage = GrammarStage::pair_grammar;
          return next_round(Phase::pair_grammar);
        }
        return commit(step) ? next_round(Phase::macro_run_fold) : Phase::stopped;
      }
      case Phase::stopped: break;
    }
    return Phase::stopped;
  }

  // Runs the phase's producer; the step's before values are read after it.
  GrammarStep find(GrammarStage stage, GrammarProducerKind producer) {
    const RoundFinding finding = backend_.find(producer);
    GrammarStep step;
    step.stage = stage;
    step.producer = producer;
    step.status = finding.found ? GrammarStepStatus::action_selected : GrammarStepStatus::stop;
    // Before and after start equal; only an applied commit overwrites the after values, so a
    // refused step shows no change.
    step.before_generation = step.after_generation = backend_.generation();
    step.before_live_node_count = step.after_live_node_count = backend_.live_node_count();
    if (finding.found) {
      step.action = finding.action;
      step.gain = finding.gain;
      step.replace_count = finding.count;
    }
    return step;
  }

  // Commits the step's proposal; false when the engine stopped on a refusal.
  bool commit(GrammarStep step) {
    // The backend commits what its last find returned, so find must precede commit for the same
    // producer.
    CommitOutcome outcome = backend_.commit(step.producer);
    if (outcome.verdict == CommitVerdict::applied) {
      step.after_generation = backend_.generation();
      step.after_live_node_count = backend_.live_node_count();
      result_.steps.push_back(step);
      return true;
    }
    // A refused step is still recorded before the engine stops.
    result_.steps.push_back(step);
    if (outcome.verdict == CommitVerdict::plan_rejected) {
      result_.commit_diagnostics = std::move(outcome.commit_diagnostics);
      stop(GrammarStopReason::commit_plan_rejected, GrammarStage::error);
    } else {
      result_.apply_diagnostics = std::move(outcome.apply_codes);
      stop(GrammarStopReason::apply_rejected, GrammarStage::error);
    }
    return false;
  }

  // Counts the next round; past max_rounds the engine stops instead.
  Phase next_round(Phase phase) {
    rounds_ += 1;
    if (rounds_ > limits_.max_rounds) {
      stop(GrammarStopReason::round_limit_exceeded, GrammarStage::error);
      return Phase::stopped;
    }
    return phase;
  }

  void stop(GrammarStopReason reason, GrammarStage stage) {
    result_.stop_reason = reason;
    // Refusals and the round limit set stage error; the other stops set done.
    state_.stage = stage;
  }

  GrammarState& state_;
  const GrammarEngineLimits& limits_;
  Backend& backend_;
  GrammarEngineResult result_;
  std::uint64_t rounds_ = 0;
};

}  // namespace quillmoth::grammar_engine_detail
