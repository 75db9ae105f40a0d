#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grammar/grammar_producers.hpp"
#include "grammar/grammar_snapshot.hpp"
#include "grammar/grammar_state.hpp"
#include "grammar/protected_sequence.hpp"

namespace quillmoth {

// Why one proposed occurrence cannot be replaced.
enum class GrammarApplyFailure : std::uint32_t {
  stale_snapshot_generation = 0,
  replacement_span_mismatch = 1,
  overlapping_replacement_span = 2,
  protected_interval_violation = 3,
  match_rule_violation = 4,
};

// "stale_snapshot_generation", ...; "unknown" for other values.
std::string_view grammar_apply_failure_name(GrammarApplyFailure failure);

// Why a whole plan cannot be committed into the state.
enum class GrammarCommitFailure : std::uint32_t {
  invalid_commit_plan = 0,
  stale_state_generation = 1,
  commit_plan_revalidation_failed = 2,
  protected_interval_mapping_failed = 3,
  no_progress = 4,
};

// "invalid_commit_plan", ...; "unknown" for other values.
std::string_view grammar_commit_failure_name(GrammarCommitFailure failure);

// One accepted occurrence: the dense span it collapses and what the new node
// covers.
struct GrammarReplacement {
  std::uint32_t first_node_id = kNoGrammarId;
  std::uint32_t last_node_id = kNoGrammarId;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t source_begin = 0;
  std::uint64_t source_end = 0;
  std::int64_t start_ns = 0;  // smallest start over the span's nodes
  std::int64_t end_ns = 0;    // largest end over the span's nodes
  std::uint32_t owner_chunk = kNoGrammarId;
  std::uint64_t worker = 0;
};

struct GrammarCommitDiagnostic {
  GrammarApplyFailure code = GrammarApplyFailure::stale_snapshot_generation;
  std::uint64_t occurrence_index = 0;  // in the plan's (begin, end) order; 0 for plan-level codes
  ProtectedIntervalId protected_interval_id;
  BoundaryViolation boundary_violation = BoundaryViolation::none;
};

// A proposal checked against one snapshot: accepted with its replacements,
// or rejected whole with a diagnostic per refused occurrence.
struct GrammarCommitPlan {
  bool rejected = false;
  std::uint64_t snapshot_generation = 0;
  GrammarProposal proposal;
  std::vector<GrammarReplacement> replacements;  // ascending (begin, end)
  std::vector<GrammarCommitDiagnostic> diagnostics;
};

struct GrammarApplyResult {
  bool failed = true;
  std::vector<GrammarCommitFailure> codes;  // exactly one when failed
};

// Checks every occurrence of the proposal against the snapshot, in (begin,
// end) order: span and node ids, the action's shape, match rules, overlap
// with an earlier accepted occurrence, protected intervals.
GrammarCommitPlan build_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal);
// The same for one action only; a proposal of another action or kind gives a
// rejected plan with one replacement_span_mismatch.
GrammarCommitPlan build_adjacent_run_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal);
GrammarCommitPlan build_pair_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal);
GrammarCommitPlan build_macro_run_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal);

// Commits an accepted plan of `action` into the state: the plan is rebuilt
// on a fresh snapshot and must give the same replacements; new macro
// definitions are appended, every replaced span becomes one node, and the
// nodes are renumbered and rechunked under the next generation. On any
// failure the state is left exactly as it was.
GrammarApplyResult apply_commit_plan(GrammarState& state, const GrammarCommitPlan& plan, GrammarAction action);
GrammarApplyResult apply_adjacent_run_plan(GrammarState& state, const GrammarCommitPlan& plan);
GrammarApplyResult apply_pair_plan(GrammarState& state, const GrammarCommitPlan& plan);
GrammarApplyResult apply_macro_run_plan(GrammarState& state, const GrammarCommitPlan& plan);

// Appends a macro definition of the state's next symbol; std::overflow_error
// "typed id space exhausted" or "macro symbol id space exhausted" when an id
// is all ones.
GrammarMacroDef& append_grammar_macro(std::vector<GrammarMacroDef>& defs, SymbolId& next_symbol, MacroLevel level,
                                      std::vector<SymbolId> rhs);

}  // namespace quillmoth
