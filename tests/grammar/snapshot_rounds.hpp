/*
 * Drives GrammarSchedule in the sample test. find runs one producer's round over the whole state
 * and keeps the round it found. commit then builds a fresh snapshot, plans from that round's
 * proposal, and applies the plan to the referenced state. find must come before commit, because
 * commit reads the stored round. Any producer kind other than pair grammar or native macro run
 * goes to the adjacent-run functions.
 */
#pragma once

#include "grammar/grammar_commit.hpp"
#include "grammar/grammar_engine_schedule.hpp"
#include "grammar/grammar_producers.hpp"
#include "grammar/grammar_snapshot.hpp"

namespace quillmoth::grammar_engine_detail {

// Rounds exactly as the producers, commit plans and apply define them: every
// round takes fresh snapshots of the whole state and every apply rebuilds it.
class SnapshotRounds {
 public:
  explicit SnapshotRounds(GrammarState& state) : state_(state) {}

  RoundFinding find(GrammarProducerKind producer) {
    switch (producer) {
      case GrammarProducerKind::PairGrammarProducer: round_ = run_pair_grammar_round(state_); break;
      case GrammarProducerKind::NativeMacroRunProducer: round_ = run_native_macro_run_round(state_); break;
      default: round_ = run_adjacent_run_round(state_); break;
    }
    return {round_.found, round_.proposal.action, round_.proposal.gain, round_.proposal.count};
  }

  CommitOutcome commit(GrammarProducerKind producer) {
    // The snapshot is rebuilt from the state as it stands at commit time, not reused from the
    // round.
    const GrammarSnapshot snapshot = build_grammar_snapshot(state_);
    GrammarCommitPlan plan;
    GrammarApplyResult applied;
    switch (producer) {
      case GrammarProducerKind::PairGrammarProducer: plan = build_pair_commit_plan(snapshot, round_.proposal); break;
      case GrammarProducerKind::NativeMacroRunProducer:
        plan = build_macro_run_commit_plan(snapshot, round_.proposal);
        break;
      default: plan = build_adjacent_run_commit_plan(snapshot, round_.proposal); break;
    }
    CommitOutcome outcome;
    // A plan that carries diagnostics counts as rejected even when its rejected flag is false, and
    // nothing is applied.
    if (plan.rejected || !plan.diagnostics.empty()) {
      outcome.verdict = CommitVerdict::plan_rejected;
      outcome.commit_diagnostics = std::move(plan.diagnostics);
      return outcome;
    }
    switch (producer) {
      case GrammarProducerKind::PairGrammarProducer: applied = apply_pair_plan(state_, plan); break;
      case GrammarProducerKind::NativeMacroRunProducer: applied = apply_macro_run_plan(state_, plan); break;
      default: applied = apply_adjacent_run_plan(state_, plan); break;
    }
    // Returned codes mark the commit as rejected just as a failed flag does; with neither, the
    // outcome keeps its default verdict.
    if (applied.failed || !applied.codes.empty()) {
      outcome.verdict = CommitVerdict::apply_rejected;
      outcome.apply_codes = std::move(applied.codes);
    }
    return outcome;
  }

  std::uint64_t generation() const { return state_.generation; }
  std::uint64_t live_node_count() const { return state_.live_node_count; }
  // Does nothing, since each commit has already written into the referenced state.
  void finish() {}

  const GrammarRound& last_round() const { return round_; }

 private:
  // Refers to the caller's state, which must outlive this object; the caller sees every applied
  // change.
  GrammarState& state_;
  // The most recent round from find; commit takes its proposal.
  GrammarRound round_;
};

}  // namespace quillmoth::grammar_engine_detail
