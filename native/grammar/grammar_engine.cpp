/*
 * Names the engine's stop reasons and step statuses, and runs the engine by driving the round
 * schedule over an incremental backend built on the state. The backend is created before the
 * schedule and outlives its run. The schedule calls the backend's finish, which installs the
 * applied rewrites into the state.
 */
#include "grammar/grammar_engine.hpp"

#include "grammar/grammar_engine_schedule.hpp"
#include "grammar/grammar_incremental_rounds.hpp"

namespace quillmoth {

std::string_view grammar_stop_reason_name(GrammarStopReason reason) {
  switch (reason) {
    case GrammarStopReason::done: return "done";
    case GrammarStopReason::sequence_too_large_for_full_pair_discovery:
      return "sequence_too_large_for_full_pair_discovery";
    case GrammarStopReason::round_limit_exceeded: return "round_limit_exceeded";
    case GrammarStopReason::commit_plan_rejected: return "commit_plan_rejected";
    case GrammarStopReason::apply_rejected: return "apply_rejected";
  }
  // Values outside the enum fall past the switch to here.
  return "unknown";
}

bool grammar_stop_reason_ok(GrammarStopReason reason) {
  // Only a finished grammar and one whose pair discovery was skipped for size count as usable; the
  // round limit and refused rewrites do not.
  return reason == GrammarStopReason::done || reason == GrammarStopReason::sequence_too_large_for_full_pair_discovery;
}

std::string_view grammar_step_status_name(GrammarStepStatus status) {
  switch (status) {
    case GrammarStepStatus::stop: return "stop";
    case GrammarStepStatus::action_selected: return "action_selected";
    case GrammarStepStatus::error: return "error";
  }
  return "unknown";
}

GrammarEngineResult run_grammar_engine(GrammarState& state, const GrammarEngineLimits& limits) {
  // The backend does no work until the schedule's first find, which builds its working sequence
  // from the state.
  grammar_engine_detail::IncrementalRounds rounds(state);
  return grammar_engine_detail::GrammarSchedule(state, limits, rounds).run();
}

}  // namespace quillmoth
