/*
 * Turns grammar proposals into checked commit plans and applies them to the grammar state.
 * build_commit_plan checks every proposed occurrence against a snapshot of the proposal's
 * generation (node ids, the shape its action replaces, match rules, overlap and protected-interval
 * boundaries) and rejects the whole plan if any check fails. apply_commit_plan rebuilds a snapshot
 * from the live state and revalidates the plan, requiring identical replacements. It then appends
 * macro definitions and builds the new node list aside, installing them at generation + 1 only if
 * the sequence shrank and every protected interval still maps onto a contiguous run of nodes. The
 * per-producer wrappers tie each action to one producer kind.
 */
#include "grammar/grammar_commit.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace quillmoth {

namespace {

// Diagnostics not tied to a protected interval carry an invalid interval id and no violation.
GrammarCommitDiagnostic diagnostic(GrammarApplyFailure code, std::uint64_t index) {
  return {code, index, ProtectedIntervalId{}, BoundaryViolation::none};
}

GrammarCommitPlan rejected_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal,
                                GrammarApplyFailure code) {
  GrammarCommitPlan plan;
  plan.rejected = true;
  plan.snapshot_generation = snapshot.generation;
  plan.proposal = proposal;
  // Index 0 here stands for the proposal as a whole, not for its first occurrence.
  plan.diagnostics.push_back(diagnostic(code, 0));
  return plan;
}

// An empty range carries any symbol and returns true.
bool span_carries(const GrammarSnapshot& snapshot, std::uint64_t begin, std::uint64_t end, SymbolId symbol) {
  for (std::uint64_t index = begin; index < end; ++index) {
    if (snapshot.nodes[index].symbol != symbol) return false;
  }
  return true;
}

// Whether the occurrence still has the shape its action replaces.
bool has_expected_shape(const GrammarSnapshot& snapshot, const GrammarProposal& proposal,
                        const GrammarOccurrence& occurrence) {
  const std::uint64_t begin = occurrence.begin;
  const std::uint64_t end = occurrence.end;
  switch (proposal.action) {
    case GrammarAction::replace_pair:
      // A pair occurrence must be exactly two nodes, symbol_a followed by symbol_b.
      return proposal.length == end - begin && proposal.length == 2 &&
             snapshot.nodes[begin].symbol == proposal.symbol_a && snapshot.nodes[begin + 1].symbol == proposal.symbol_b;
    case GrammarAction::compress_maximal_runs:
      // A macro run must still be maximal; its length may be any. A
      // neighbour of the same symbol in another segment does not extend it:
      // the run producers end runs at segment boundaries.
      if (end - begin == 1) return false;
      // For nodes A A A in one segment, the occurrence [1, 3) fails here because node 0 would
      // extend it.
      if (begin > 0 && snapshot.nodes[begin - 1].symbol == proposal.symbol_a &&
          snapshot.span_within_one_segment(begin - 1, end)) {
        return false;
      }
      if (end < snapshot.nodes.size() && snapshot.nodes[end].symbol == proposal.symbol_a &&
          snapshot.span_within_one_segment(begin, end + 1)) {
        return false;
      }
      return span_carries(snapshot, begin, end, proposal.symbol_a);
    default:
      // Other actions need the proposed length and symbol_a on every node of the span.
      return proposal.length == end - begin && span_carries(snapshot, begin, end, proposal.symbol_a);
  }
}

GrammarReplacement replacement_of(const GrammarSnapshot& snapshot, const GrammarOccurrence& occurrence) {
  GrammarReplacement replacement;
  replacement.first_node_id = occurrence.first_node_id;
  replacement.last_node_id = occurrence.last_node_id;
  replacement.begin = occurrence.begin;
  replacement.end = occurrence.end;
  replacement.source_begin = snapshot.nodes[occurrence.begin].source_begin;
  // The source span runs from the first node's begin to the last node's end, while times take the
  // minimum start and maximum end over all covered nodes.
  replacement.source_end = snapshot.nodes[occurrence.end - 1].source_end;
  replacement.start_ns = snapshot.nodes[occurrence.begin].start_ns;
  replacement.end_ns = snapshot.nodes[occurrence.begin].end_ns;
  for (std::uint64_t index = occurrence.begin; index < occurrence.end; ++index) {
    replacement.start_ns = std::min(replacement.start_ns, snapshot.nodes[index].start_ns);
    replacement.end_ns = std::max(replacement.end_ns, snapshot.nodes[index].end_ns);
  }
  replacement.owner_chunk = occurrence.owner_chunk;
  replacement.worker = occurrence.worker;
  return replacement;
}

GrammarCommitPlan plan_for_action(const GrammarSnapshot& snapshot, const GrammarProposal& proposal,
                                  GrammarAction action, GrammarProducerKind kind) {
  // A proposal whose action or producer kind does not belong to this wrapper is rejected as a span
  // mismatch at index 0 without further checks.
  if (proposal.action != action || proposal.kind != kind) {
    return rejected_plan(snapshot, proposal, GrammarApplyFailure::replacement_span_mismatch);
  }
  return build_commit_plan(snapshot, proposal);
}

GrammarApplyResult apply_failure(GrammarCommitFailure code) {
  GrammarApplyResult result;
  result.codes.push_back(code);
  return result;
}

bool same_replacements(const GrammarCommitPlan& a, const GrammarCommitPlan& b) {
  if (a.replacements.size() != b.replacements.size()) return false;
  for (std::size_t i = 0; i < a.replacements.size(); ++i) {
    const GrammarReplacement& x = a.replacements[i];
    const GrammarReplacement& y = b.replacements[i];
    // Only positions and node ids are compared; the other replacement fields are derived from the
    // snapshot.
    if (x.begin != y.begin || x.end != y.end || x.first_node_id != y.first_node_id ||
        x.last_node_id != y.last_node_id) {
      return false;
    }
  }
  return true;
}

// The new definitions of an accepted plan, appended to `defs`; returns, per
// replacement, the index in `defs` of the definition its node stands for.
std::vector<std::size_t> append_plan_macros(std::vector<GrammarMacroDef>& defs, SymbolId& next_symbol,
                                            const GrammarCommitPlan& plan, GrammarAction action) {
  const GrammarProposal& proposal = plan.proposal;
  // Every entry starts at the index the next appended definition will take, which for pair and
  // exact-run plans is the one definition all replacements share.
  std::vector<std::size_t> def_of_replacement(plan.replacements.size(), defs.size());
  if (action != GrammarAction::compress_maximal_runs) {
    std::vector<SymbolId> rhs;
    if (action == GrammarAction::replace_pair) {
      rhs = {proposal.symbol_a, proposal.symbol_b};
    } else {
      // An exact run of length n becomes a definition of n copies of symbol_a.
      rhs.assign(proposal.length, proposal.symbol_a);
    }
    GrammarMacroDef& def = append_grammar_macro(defs, next_symbol,
                                                action == GrammarAction::replace_pair ? MacroLevel::RP : MacroLevel::LP,
                                                std::move(rhs));
    def.replace_count = plan.replacements.size();
    // For a single definition the gain and first position come from the proposal rather than from
    // the replacements.
    def.gain = static_cast<std::int64_t>(proposal.gain);
    def.first_pos = proposal.first_begin;
    return def_of_replacement;
  }
  // One LP definition per run length, in the order the lengths first appear.
  std::vector<std::uint64_t> lengths;
  // Run lengths are collected without repeats in order of first appearance: runs of 3, 5 and 3
  // give definitions for 3 and then 5.
  for (const GrammarReplacement& replacement : plan.replacements) {
    const std::uint64_t length = replacement.end - replacement.begin;
    if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
  }
  const std::size_t first_new = defs.size();
  for (const std::uint64_t length : lengths) {
    GrammarMacroDef& def =
        append_grammar_macro(defs, next_symbol, MacroLevel::LP, std::vector<SymbolId>(length, proposal.symbol_a));
    // The first position is seeded with kNoPosition and then lowered by the min below to the
    // replacements' begins.
    def.first_pos = kNoPosition;
  }
  for (std::size_t i = 0; i < plan.replacements.size(); ++i) {
    const GrammarReplacement& replacement = plan.replacements[i];
    const std::uint64_t length = replacement.end - replacement.begin;
    const std::size_t index =
        first_new + static_cast<std::size_t>(std::find(lengths.begin(), lengths.end(), length) - lengths.begin());
    GrammarMacroDef& def = defs[index];
    def.replace_count += 1;
    // Each run collapses to one node, so a run of 4 adds 3 to its definition's gain.
    def.gain += static_cast<std::int64_t>(length - 1);
    def.first_pos = std::min(def.first_pos, replacement.begin);
    def_of_replacement[i] = index;
  }
  return def_of_replacement;
}

// Whether the nodes covering each protected interval are there and follow
// one another.
bool intervals_map_onto(const std::vector<MappedProtectedInterval>& intervals, const std::vector<GrammarNode>& nodes) {
  // For each interval, the nodes overlapping it (end position inclusive, node end exclusive) must
  // form one unbroken block: an overlap after a gap, or no overlap at all, returns false.
  for (const MappedProtectedInterval& interval : intervals) {
    bool seen = false;
    bool left = false;
    for (const GrammarNode& node : nodes) {
      const bool overlaps = node.source_begin <= interval.last_pos && interval.first_pos < node.source_end;
      if (overlaps && left) return false;
      if (overlaps) seen = true;
      if (!overlaps && seen) left = true;
    }
    if (!seen) return false;
  }
  return true;
}

}  // namespace

// Values outside the enumerators fall through to "unknown".
std::string_view grammar_apply_failure_name(GrammarApplyFailure failure) {
  switch (failure) {
    case GrammarApplyFailure::stale_snapshot_generation: return "stale_snapshot_generation";
    case GrammarApplyFailure::replacement_span_mismatch: return "replacement_span_mismatch";
    case GrammarApplyFailure::overlapping_replacement_span: return "overlapping_replacement_span";
    case GrammarApplyFailure::protected_interval_violation: return "protected_interval_violation";
    case GrammarApplyFailure::match_rule_violation: return "match_rule_violation";
  }
  return "unknown";
}

std::string_view grammar_commit_failure_name(GrammarCommitFailure failure) {
  switch (failure) {
    case GrammarCommitFailure::invalid_commit_plan: return "invalid_commit_plan";
    case GrammarCommitFailure::stale_state_generation: return "stale_state_generation";
    case GrammarCommitFailure::commit_plan_revalidation_failed: return "commit_plan_revalidation_failed";
    case GrammarCommitFailure::protected_interval_mapping_failed: return "protected_interval_mapping_failed";
    case GrammarCommitFailure::no_progress: return "no_progress";
  }
  return "unknown";
}

GrammarMacroDef& append_grammar_macro(std::vector<GrammarMacroDef>& defs, SymbolId& next_symbol, MacroLevel level,
                                      std::vector<SymbolId> rhs) {
  // The id is taken from the count before this definition is pushed.
  const std::uint32_t id = next_grammar_id(defs.size());
  // An invalid next symbol marks the symbol space as used up, so no further macro can be created.
  if (!next_symbol.valid()) throw std::overflow_error("macro symbol id space exhausted");
  GrammarMacroDef def;
  def.macro_def_id = id;
  def.symbol = next_symbol;
  def.level = level;
  def.definition_len = rhs.size();
  def.rhs = std::move(rhs);
  // The new definition takes the current next symbol, and the counter moves one past it.
  next_symbol = SymbolId{next_symbol.value + 1};
  defs.push_back(std::move(def));
  // The reference points into the vector and is invalidated by the next push_back into defs.
  return defs.back();
}

GrammarCommitPlan build_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal) {
  GrammarCommitPlan plan;
  plan.snapshot_generation = snapshot.generation;
  plan.proposal = proposal;
  // A proposal from another generation is rejected without checking any occurrence.
  if (proposal.generation != snapshot.generation) {
    plan.rejected = true;
    plan.diagnostics.push_back(diagnostic(GrammarApplyFailure::stale_snapshot_generation, 0));
    return plan;
  }
  std::vector<GrammarOccurrence> ordered = proposal.occurrences;
  // Sorting by begin, then end, lets the overlap check compare only with the last accepted end;
  // the stable sort keeps the proposal's order for equal spans.
  std::stable_sort(ordered.begin(), ordered.end(), [](const GrammarOccurrence& a, const GrammarOccurrence& b) {
    return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
  });
  const std::uint64_t count = snapshot.nodes.size();
  bool accepted_any = false;
  std::uint64_t accepted_end = 0;
  for (std::uint64_t k = 0; k < ordered.size(); ++k) {
    const GrammarOccurrence& occurrence = ordered[k];
    // The span must be non-empty and inside the snapshot, and its end nodes must still have the
    // node ids the proposal recorded.
    const bool span_ok = occurrence.end <= count && occurrence.begin < occurrence.end &&
                         snapshot.nodes[occurrence.begin].node_id == occurrence.first_node_id &&
                         snapshot.nodes[occurrence.end - 1].node_id == occurrence.last_node_id;
    if (!span_ok || !has_expected_shape(snapshot, proposal, occurrence)) {
      plan.diagnostics.push_back(diagnostic(GrammarApplyFailure::replacement_span_mismatch, k));
      continue;
    }
    if (!span_satisfies_match_rules(snapshot, occurrence.begin, occurrence.end)) {
      plan.diagnostics.push_back(diagnostic(GrammarApplyFailure::match_rule_violation, k));
      continue;
    }
    // Touching spans, where one ends where the next begins, are allowed; only a strict overlap is
    // refused.
    if (accepted_any && accepted_end > occurrence.begin) {
      plan.diagnostics.push_back(diagnostic(GrammarApplyFailure::overlapping_replacement_span, k));
      continue;
    }
    const std::uint64_t source_begin = snapshot.nodes[occurrence.begin].source_begin;
    const std::uint64_t source_end = snapshot.nodes[occurrence.end - 1].source_end;
    // An empty source span is not checked against protected intervals.
    if (source_begin < source_end) {
      const auto [interval, violation] =
          classify_protected_span(*snapshot.protected_intervals, source_begin, source_end);
      if (violation != BoundaryViolation::none) {
        plan.diagnostics.push_back({GrammarApplyFailure::protected_interval_violation, k, interval, violation});
        continue;
      }
    }
    plan.replacements.push_back(replacement_of(snapshot, occurrence));
    accepted_any = true;
    accepted_end = occurrence.end;
  }
  // Diagnostics are collected for every failing occurrence, but any one of them rejects the whole
  // plan and drops its replacements.
  if (!plan.diagnostics.empty()) {
    plan.rejected = true;
    plan.replacements.clear();
  }
  return plan;
}

GrammarCommitPlan build_adjacent_run_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal) {
  return plan_for_action(snapshot, proposal, GrammarAction::replace_exact_runs,
                         GrammarProducerKind::AdjacentRunProducer);
}

GrammarCommitPlan build_pair_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal) {
  return plan_for_action(snapshot, proposal, GrammarAction::replace_pair, GrammarProducerKind::PairGrammarProducer);
}

GrammarCommitPlan build_macro_run_commit_plan(const GrammarSnapshot& snapshot, const GrammarProposal& proposal) {
  return plan_for_action(snapshot, proposal, GrammarAction::compress_maximal_runs,
                         GrammarProducerKind::NativeMacroRunProducer);
}

GrammarApplyResult apply_commit_plan(GrammarState& state, const GrammarCommitPlan& plan, GrammarAction action) {
  // Only an accepted plan built for this same action may be applied.
  if (plan.rejected || !plan.diagnostics.empty() || plan.proposal.action != action) {
    return apply_failure(GrammarCommitFailure::invalid_commit_plan);
  }
  // The state must still be at the generation both the plan and its proposal were made for.
  if (state.generation != plan.snapshot_generation || state.generation != plan.proposal.generation) {
    return apply_failure(GrammarCommitFailure::stale_state_generation);
  }
  // Revalidating against a fresh snapshot of the live state catches a plan built from any other
  // snapshot.
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  GrammarCommitPlan revalidated;
  switch (action) {
    case GrammarAction::replace_pair: revalidated = build_pair_commit_plan(snapshot, plan.proposal); break;
    case GrammarAction::compress_maximal_runs: revalidated = build_macro_run_commit_plan(snapshot, plan.proposal); break;
    // The default branch covers replace_exact_runs and any action besides pair and macro runs.
    default: revalidated = build_adjacent_run_commit_plan(snapshot, plan.proposal); break;
  }
  if (revalidated.rejected || !revalidated.diagnostics.empty() || !same_replacements(plan, revalidated)) {
    return apply_failure(GrammarCommitFailure::commit_plan_revalidation_failed);
  }

  // Everything below is built aside and swapped in only on success.
  SharedValue<std::vector<GrammarMacroDef>> defs = state.macro_defs;
  // A local copy; the state's counter is changed only after every check has passed.
  SymbolId next_symbol = state.next_symbol;
  const std::vector<std::size_t> def_of_replacement = append_plan_macros(defs.edit(), next_symbol, plan, action);

  std::vector<GrammarNode> nodes;
  nodes.reserve(snapshot.nodes.size());
  std::size_t next_replacement = 0;
  // Replacements are sorted and do not overlap, so one cursor suffices: a replacement beginning at
  // d emits one macro node and jumps to its end, and any other node is copied as it is.
  for (std::uint64_t d = 0; d < snapshot.nodes.size();) {
    if (next_replacement < plan.replacements.size() && plan.replacements[next_replacement].begin == d) {
      const GrammarReplacement& replacement = plan.replacements[next_replacement];
      const GrammarMacroDef& def = (*defs)[def_of_replacement[next_replacement]];
      nodes.push_back(make_live_grammar_node(def.symbol, def.macro_def_id, replacement.source_begin,
                                             replacement.source_end, replacement.start_ns, replacement.end_ns));
      d = replacement.end;
      ++next_replacement;
    } else {
      const SnapshotNode& dense = snapshot.nodes[d];
      nodes.push_back(make_live_grammar_node(dense.symbol, dense.macro_def_id, dense.source_begin, dense.source_end,
                                             dense.start_ns, dense.end_ns));
      ++d;
    }
  }
  // A plan with no replacements leaves the node count unchanged and fails here.
  if (nodes.size() >= snapshot.nodes.size()) return apply_failure(GrammarCommitFailure::no_progress);
  // The new node list is checked against the protected intervals before anything is installed.
  if (!intervals_map_onto(*state.protected_intervals, nodes)) {
    return apply_failure(GrammarCommitFailure::protected_interval_mapping_failed);
  }
  // Bumping the generation makes every earlier snapshot, proposal and plan stale.
  install_grammar_nodes(state, std::move(nodes), state.generation + 1);
  state.macro_defs = std::move(defs);
  state.next_symbol = next_symbol;
  GrammarApplyResult result;
  // Success is reported by clearing failed, with no codes.
  result.failed = false;
  return result;
}

GrammarApplyResult apply_adjacent_run_plan(GrammarState& state, const GrammarCommitPlan& plan) {
  return apply_commit_plan(state, plan, GrammarAction::replace_exact_runs);
}

GrammarApplyResult apply_pair_plan(GrammarState& state, const GrammarCommitPlan& plan) {
  return apply_commit_plan(state, plan, GrammarAction::replace_pair);
}

GrammarApplyResult apply_macro_run_plan(GrammarState& state, const GrammarCommitPlan& plan) {
  return apply_commit_plan(state, plan, GrammarAction::compress_maximal_runs);
}

}  // namespace quillmoth
