/*
 * Tests the grammar commit path: a proposal made against a snapshot becomes a commit plan, and the
 * plan is applied to the live state. build_*_commit_plan checks each proposed occurrence against
 * the snapshot and either lists the source-span replacements or marks the plan rejected with one
 * diagnostic per refused occurrence. The checks cover generation, node ids, span length, overlap,
 * run maximality and protected intervals. apply_*_plan checks the plan again against the state
 * and, on success, rewrites nodes, macro definitions, chunks and the generation; on failure it
 * reports codes and leaves the state unchanged. Calls go in the order state, snapshot, proposal,
 * plan, apply.
 */
#include "grammar/grammar_commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_macro;
using testing::GrammarFixture;
using testing::message_of;
using testing::texts_of;

// Four target nodes per chunk by default; the apply tests pass 2 so that a few nodes already fill
// several chunks.
GrammarState state_of(const GrammarFixture& fixture, std::uint64_t per_chunk = 4) {
  GrammarStateOptions options;
  options.target_nodes_per_chunk = per_chunk;
  return build_grammar_state(fixture.profile, options);
}

// An occurrence over the dense span, named by the snapshot's node ids.
GrammarOccurrence occurrence_at(const GrammarSnapshot& snapshot, GrammarProducerKind kind, SymbolId a, SymbolId b,
                                std::uint64_t length, std::uint64_t begin, std::uint64_t end) {
  // begin and end are dense indices into snapshot.nodes, half-open. Node ids are read at begin and
  // at end - 1, so a span beyond the nodes makes at() throw; cases that need such a span edit it
  // after building.
  GrammarOccurrence occurrence;
  occurrence.kind = kind;
  occurrence.symbol_a = a;
  occurrence.symbol_b = b;
  occurrence.length = length;
  occurrence.begin = begin;
  occurrence.end = end;
  occurrence.first_node_id = snapshot.nodes.at(begin).node_id;
  occurrence.last_node_id = snapshot.nodes.at(end - 1).node_id;
  occurrence.owner_chunk = snapshot.nodes.at(begin).chunk_id;
  return occurrence;
}

GrammarProposal proposal_of(const GrammarSnapshot& snapshot, GrammarAction action, GrammarProducerKind kind,
                            SymbolId a, SymbolId b, std::uint64_t length,
                            const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  // The generation is copied from the snapshot, so a proposal is current unless a case changes it.
  GrammarProposal proposal;
  proposal.action = action;
  proposal.generation = snapshot.generation;
  proposal.kind = kind;
  proposal.symbol_a = a;
  proposal.symbol_b = b;
  proposal.length = length;
  for (const auto& [begin, end] : spans) {
    proposal.occurrences.push_back(occurrence_at(snapshot, kind, a, b, length, begin, end));
  }
  // The count is taken from the occurrences; first_begin is the first span's begin, or 0 when
  // there are no spans.
  proposal.count = proposal.occurrences.size();
  proposal.first_begin = spans.empty() ? 0 : spans.front().first;
  return proposal;
}

GrammarProposal run_proposal(const GrammarSnapshot& snapshot, SymbolId symbol, std::uint64_t length,
                             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  // An exact run of one symbol, with symbol_b left empty.
  return proposal_of(snapshot, GrammarAction::replace_exact_runs, GrammarProducerKind::AdjacentRunProducer, symbol,
                     SymbolId{}, length, spans);
}

// "code@index" per diagnostic, with the interval and violation when set.
std::vector<std::string> diagnostic_texts(const GrammarCommitPlan& plan) {
  std::vector<std::string> texts;
  for (const GrammarCommitDiagnostic& d : plan.diagnostics) {
    // occurrence_index names the refused occurrence, and the interval part is added only for
    // protected-interval violations.
    std::string text = std::string(grammar_apply_failure_name(d.code)) + "@" + std::to_string(d.occurrence_index);
    if (d.protected_interval_id.valid()) {
      text += " interval " + std::to_string(d.protected_interval_id.value) + " " +
              std::string(boundary_violation_name(d.boundary_violation));
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(GrammarCommitPlan, EveryRefusedOccurrenceIsReported) {
  // Positions are A at 0 to 3, M at 4 to 6, A at 7, B at 8, A at 9 and B at 10. M is made a macro
  // symbol, so the macro-run builder accepts it.
  GrammarFixture fixture(texts_of("AAAAMMMABAB"));
  GrammarState state = state_of(fixture);
  const SymbolId a = fixture.symbol("A"), m = fixture.symbol("M");
  add_macro(state, MacroLevel::RP, {}, m);
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const auto macro_run = [&](std::uint64_t begin, std::uint64_t end) {
    return proposal_of(snapshot, GrammarAction::compress_maximal_runs, GrammarProducerKind::NativeMacroRunProducer, m,
                       SymbolId{}, 0, {{begin, end}});
  };
  struct Case {
    const char* name;
    std::function<GrammarCommitPlan()> build;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a proposal of another generation",
       [&] {
         GrammarProposal proposal = run_proposal(snapshot, a, 2, {{0, 2}});
         // The snapshot is at generation 0, so generation 3 is stale.
         proposal.generation = 3;
         return build_commit_plan(snapshot, proposal);
       },
       {"stale_snapshot_generation@0"}},
      {"a pair handed to the macro-run builder",
       [&] {
         // Positions 7 to 9 hold A B, a valid pair, but the macro-run builder refuses a pair
         // proposal.
         return build_macro_run_commit_plan(
             snapshot, proposal_of(snapshot, GrammarAction::replace_pair, GrammarProducerKind::PairGrammarProducer,
                                   fixture.symbol("A"), fixture.symbol("B"), 2, {{7, 9}}));
       },
       {"replacement_span_mismatch@0"}},
      {"a stale node id; the later occurrences are still checked",
       [&] {
         // The expected indices match the occurrences ordered by begin: {0,2}, {1,3}, {2,4}. The
         // corrupted {2,4} is reported at index 2, and {1,3}, which overlaps {0,2}, at index 1.
         GrammarProposal proposal = run_proposal(snapshot, a, 2, {{0, 2}, {2, 4}, {1, 3}});
         proposal.occurrences[1].last_node_id = 9;
         return build_adjacent_run_commit_plan(snapshot, proposal);
       },
       {"replacement_span_mismatch@2", "overlapping_replacement_span@1"}},
      {"a span past the nodes",
       [&] {
         GrammarProposal proposal = run_proposal(snapshot, a, 2, {{0, 2}});
         // There are 11 nodes, so an end of 12 runs past them; it is set after building because
         // occurrence_at would throw.
         proposal.occurrences[0].end = 12;
         return build_commit_plan(snapshot, proposal);
       },
       {"replacement_span_mismatch@0"}},
      {"a run of the wrong length", [&] { return build_commit_plan(snapshot, run_proposal(snapshot, a, 3, {{0, 2}})); },
       {"replacement_span_mismatch@0"}},
      {"a macro run that is not maximal", [&] { return build_macro_run_commit_plan(snapshot, macro_run(5, 7)); },
       {"replacement_span_mismatch@0"}},
      {"overlapping occurrences",
       [&] { return build_commit_plan(snapshot, run_proposal(snapshot, a, 3, {{0, 3}, {1, 4}})); },
       {"overlapping_replacement_span@1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrammarCommitPlan plan = c.build();
    EXPECT_TRUE(plan.rejected);
    EXPECT_TRUE(plan.replacements.empty());
    std::vector<std::string> got = diagnostic_texts(plan);
    std::vector<std::string> want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    // Both lists are sorted, so only the set of diagnostics is pinned, not their order.
    EXPECT_EQ(got, want);
  }
  // The non-maximal macro run M M is a fine exact run of two.
  EXPECT_FALSE(build_commit_plan(snapshot, run_proposal(snapshot, m, 2, {{5, 7}})).rejected);
  // Positions 4 to 7 are the whole run M M M, so it is maximal.
  EXPECT_FALSE(build_macro_run_commit_plan(snapshot, macro_run(4, 7)).rejected);
}

TEST(GrammarCommitPlan, MacroRunsAreMaximalWithinTheirSegment) {
  // M M M | M M: the segment boundary ends the first run, as the producer
  // cuts it; inside one segment a neighbouring M still extends a run.
  GrammarFixture fixture(texts_of("MMMMM"));
  GrammarStateOptions options;
  // Tokens 0 to 2 and tokens 3 and 4 have different identities, which splits them into two
  // segments.
  options.token_identities = {"s", "s", "s", "t", "t"};
  GrammarState state = build_grammar_state(fixture.profile, options);
  const SymbolId m = fixture.symbol("M");
  add_macro(state, MacroLevel::RP, {}, m);
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const auto plan = [&](std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
    return build_macro_run_commit_plan(
        snapshot, proposal_of(snapshot, GrammarAction::compress_maximal_runs, GrammarProducerKind::NativeMacroRunProducer,
                              m, SymbolId{}, 0, spans));
  };
  EXPECT_FALSE(plan({{0, 3}, {3, 5}}).rejected);
  // {0,2} leaves the M at 2 in the same segment, so the run is not maximal; {1,3} is refused for
  // the same reason with the M at 0.
  EXPECT_EQ(diagnostic_texts(plan({{0, 2}})), (std::vector<std::string>{"replacement_span_mismatch@0"}));
  EXPECT_EQ(diagnostic_texts(plan({{1, 3}})), (std::vector<std::string>{"replacement_span_mismatch@0"}));
}

TEST(GrammarCommitPlan, ReplacedSourceSpansAreJudgedAgainstProtectedIntervals) {
  struct Case {
    const char* name;
    IntervalBoundaryPolicy policy;
    std::uint32_t first, last;
    const char* want;
  };
  // The run A A A covers positions 1 to 3.
  const Case cases[] = {
      {"equal to a no_cross interval", IntervalBoundaryPolicy::no_cross, 1, 3, ""},
      {"inside a no_cross interval", IntervalBoundaryPolicy::no_cross, 0, 4, ""},
      {"one past the interval's end", IntervalBoundaryPolicy::no_cross, 1, 2, "crosses_no_cross_boundary"},
      {"enclosing a no_cross interval", IntervalBoundaryPolicy::no_cross, 2, 2, "encloses_no_cross_interval"},
      {"enclosing an allow_enclosing interval", IntervalBoundaryPolicy::allow_enclosing, 2, 2, ""},
      {"touching a block_any_overlap interval", IntervalBoundaryPolicy::block_any_overlap, 3, 4,
       "ambiguous_interval_blocks_candidate"},
      {"beside a block_any_overlap interval", IntervalBoundaryPolicy::block_any_overlap, 4, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrammarFixture fixture(texts_of("BAAAB"));
    // The interval is added to the fixture before the state is built, so the state and the
    // snapshot carry it.
    const ProtectedIntervalId interval =
        fixture.add_interval(ProtectedIntervalKind::user_window, c.policy, c.first, c.last);
    const GrammarSnapshot snapshot = build_grammar_snapshot(state_of(fixture));
    const GrammarCommitPlan plan = build_commit_plan(snapshot, run_proposal(snapshot, fixture.symbol("A"), 3, {{1, 4}}));
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(plan.rejected);
      ASSERT_EQ(plan.replacements.size(), 1u);
      // The replacement's source span is half-open: positions 1 to 3 give begin 1 and end 4.
      EXPECT_EQ(plan.replacements[0].source_begin, 1u);
      EXPECT_EQ(plan.replacements[0].source_end, 4u);
    } else {
      EXPECT_EQ(diagnostic_texts(plan), (std::vector<std::string>{"protected_interval_violation@0 interval " +
                                                                 std::to_string(interval.value) + " " + c.want}));
    }
  }
}

TEST(GrammarApply, PairsCollapseIntoOneRpMacro) {
  GrammarFixture fixture(texts_of("ABABC"));
  GrammarState state = state_of(fixture, 2);
  state.worker_count = 2;
  const SymbolId a = fixture.symbol("A"), b = fixture.symbol("B");
  // The next free symbol is the one the new macro receives.
  const SymbolId x = state.next_symbol;
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  GrammarProposal proposal = proposal_of(snapshot, GrammarAction::replace_pair, GrammarProducerKind::PairGrammarProducer,
                                         a, b, 2, {{0, 2}, {2, 4}});
  const GrammarCommitPlan plan = build_pair_commit_plan(snapshot, proposal);
  ASSERT_FALSE(plan.rejected);
  const GrammarApplyResult result = apply_pair_plan(state, plan);
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(result.codes.empty());

  EXPECT_EQ(state.generation, 1u);
  // Five nodes become X X C.
  EXPECT_EQ(state.live_node_count, 3u);
  ASSERT_EQ(state.nodes.size(), 3u);
  const std::vector<SymbolId> symbols{state.nodes[0].symbol, state.nodes[1].symbol, state.nodes[2].symbol};
  EXPECT_EQ(symbols, (std::vector<SymbolId>{x, x, fixture.symbol("C")}));
  const std::vector<GrammarNodeLink> links = grammar_node_links(state);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(links.at(i).live) << i;
  EXPECT_EQ(state.nodes[1].macro_def_id, 0u);
  EXPECT_EQ(state.nodes[2].macro_def_id, kNoGrammarId);
  EXPECT_EQ(state.nodes[1].source_begin, 2u);
  EXPECT_EQ(state.nodes[1].source_end, 4u);
  // Node 1 now covers tokens 2 and 3, so it runs from token 2's start at 20 to token 3's end at
  // 35.
  EXPECT_EQ(state.nodes[1].start_ns, 20);
  EXPECT_EQ(state.nodes[1].end_ns, 35);
  // Exactly one symbol was used, so next_symbol moved on by one.
  EXPECT_EQ(state.next_symbol, SymbolId{x.value + 1});

  ASSERT_EQ(state.macro_defs->size(), 1u);
  const GrammarMacroDef& def = state.macro_defs->front();
  EXPECT_EQ(def.symbol, x);
  EXPECT_EQ(def.level, MacroLevel::RP);
  EXPECT_EQ(def.rhs, (std::vector<SymbolId>{a, b}));
  EXPECT_EQ(def.definition_len, 2u);
  EXPECT_EQ(def.replace_count, 2u);
  EXPECT_EQ(def.gain, 0);
  EXPECT_EQ(def.first_pos, 0u);
  EXPECT_TRUE(def.name.empty());

  // Two chunks of two and one nodes, both under the new generation.
  ASSERT_EQ(state.chunks.size(), 2u);
  // Three nodes at two per chunk give chunks of two and one; the second chunk starts at node 2 and
  // goes to worker 1.
  EXPECT_EQ(state.chunks[1].head, 2u);
  EXPECT_EQ(state.chunks[1].worker, 1u);
  for (const GrammarChunk& chunk : state.chunks) EXPECT_EQ(chunk.generation, 1u);
  for (const ChunkSummary& summary : state.chunk_summaries) EXPECT_EQ(summary.generation, 1u);
  // The first chunk holds X X, a uniform run of two.
  EXPECT_EQ(state.chunk_summaries[0].leading_run, 2u);
  EXPECT_TRUE(state.chunk_summaries[0].uniform);
  // The state after the apply must still yield a consistent snapshot.
  EXPECT_NO_THROW(build_grammar_snapshot(state));
}

TEST(GrammarApply, MacroRunsGetOneLpMacroPerLength) {
  GrammarFixture fixture(texts_of("MMXMMMQMM"));
  GrammarState state = state_of(fixture, 2);
  const SymbolId m = fixture.symbol("M");
  add_macro(state, MacroLevel::RP, {}, m);
  const SymbolId y = state.next_symbol;
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const GrammarProposal proposal =
      proposal_of(snapshot, GrammarAction::compress_maximal_runs, GrammarProducerKind::NativeMacroRunProducer, m,
                  SymbolId{}, 0, {{0, 2}, {3, 6}, {7, 9}});
  const GrammarCommitPlan plan = build_macro_run_commit_plan(snapshot, proposal);
  ASSERT_FALSE(plan.rejected);
  EXPECT_FALSE(apply_macro_run_plan(state, plan).failed);

  std::vector<SymbolId> symbols;
  for (const GrammarNode& node : state.nodes) symbols.push_back(node.symbol);
  const SymbolId z{y.value + 1};
  EXPECT_EQ(symbols, (std::vector<SymbolId>{y, fixture.symbol("X"), z, fixture.symbol("Q"), y}));
  // Entry 0 is the RP macro added for M, so the new LP macros are at 1 and 2.
  ASSERT_EQ(state.macro_defs->size(), 3u);
  const GrammarMacroDef& two = (*state.macro_defs)[1];
  const GrammarMacroDef& three = (*state.macro_defs)[2];
  EXPECT_EQ(two.symbol, y);
  EXPECT_EQ(two.level, MacroLevel::LP);
  EXPECT_EQ(two.rhs, (std::vector<SymbolId>{m, m}));
  EXPECT_EQ(two.replace_count, 2u);
  EXPECT_EQ(two.gain, 2);
  EXPECT_EQ(two.first_pos, 0u);
  EXPECT_EQ(three.symbol, z);
  EXPECT_EQ(three.definition_len, 3u);
  EXPECT_EQ(three.replace_count, 1u);
  EXPECT_EQ(three.gain, 2);
  // first_pos is the source position 3 where the run of three begins.
  EXPECT_EQ(three.first_pos, 3u);
  EXPECT_EQ(state.nodes[2].macro_def_id, 2u);
  // Five nodes at two per chunk give three chunks.
  EXPECT_EQ(state.chunks.size(), 3u);
}

TEST(GrammarApply, FailuresLeaveTheStateAsItWas) {
  GrammarFixture fixture(texts_of("AABAAB"));
  const SymbolId a = fixture.symbol("A");
  struct Case {
    const char* name;
    std::function<GrammarApplyResult(GrammarState&)> apply;
    GrammarCommitFailure want;
  };
  // Each plan is built from a snapshot of the state passed in, so changing the state after
  // planning makes the plan and the state disagree.
  const auto plan_for = [&](const GrammarState& state, std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
    const GrammarSnapshot snapshot = build_grammar_snapshot(state);
    return build_adjacent_run_commit_plan(snapshot, run_proposal(snapshot, a, 2, spans));
  };
  const Case cases[] = {
      {"a rejected plan",
       [&](GrammarState& s) {
         GrammarCommitPlan plan = plan_for(s, {{0, 2}});
         // The plan is valid but is marked rejected, and apply refuses it for that reason alone.
         plan.rejected = true;
         return apply_adjacent_run_plan(s, plan);
       },
       GrammarCommitFailure::invalid_commit_plan},
      {"a plan of another action",
       [&](GrammarState& s) { return apply_pair_plan(s, plan_for(s, {{0, 2}})); },
       GrammarCommitFailure::invalid_commit_plan},
      {"a state that moved on",
       [&](GrammarState& s) {
         const GrammarCommitPlan plan = plan_for(s, {{0, 2}});
         // Moving the generation on after planning makes the plan stale.
         s.generation = 1;
         return apply_adjacent_run_plan(s, plan);
       },
       GrammarCommitFailure::stale_state_generation},
      {"a state changed under the same generation",
       [&](GrammarState& s) {
         const GrammarCommitPlan plan = plan_for(s, {{0, 2}});
         // The generation is unchanged, so only checking the nodes again can find the changed
         // symbol.
         s.nodes[1].symbol = fixture.symbol("B");
         return apply_adjacent_run_plan(s, plan);
       },
       GrammarCommitFailure::commit_plan_revalidation_failed},
      {"a plan with no replacements",
       [&](GrammarState& s) { return apply_adjacent_run_plan(s, plan_for(s, {})); },
       GrammarCommitFailure::no_progress},
      {"an interval no node covers",
       [&](GrammarState& s) {
         // Positions 40 and 41 lie past the six tokens, so no node maps the interval.
         s.protected_intervals.edit().push_back(
             {ProtectedIntervalId{7}, 40, 41, ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross});
         return apply_adjacent_run_plan(s, plan_for(s, {{0, 2}}));
       },
       GrammarCommitFailure::protected_interval_mapping_failed},
      {"nodes out of source order split an interval",
       [&](GrammarState& s) {
         // The last node claims token 3 as well: the nodes over [3, 3] are
         // the third and the fifth of X B A A B.
         s.nodes[5].source_begin = 3;
         s.nodes[5].source_end = 4;
         s.protected_intervals.edit().push_back(
             {ProtectedIntervalId{7}, 3, 3, ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross});
         return apply_adjacent_run_plan(s, plan_for(s, {{0, 2}}));
       },
       GrammarCommitFailure::protected_interval_mapping_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh state, so one case's edits cannot reach another.
    GrammarState state = state_of(fixture);
    const SymbolId next_symbol = state.next_symbol;
    const GrammarApplyResult result = c.apply(state);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.codes, (std::vector<GrammarCommitFailure>{c.want}));
    EXPECT_TRUE(state.macro_defs->empty());
    EXPECT_EQ(state.next_symbol, next_symbol);
    EXPECT_EQ(state.nodes.size(), 6u);
  }
}

TEST(GrammarApply, ExhaustedSymbolsThrowAndChangeNothing) {
  GrammarFixture fixture(texts_of("AAB"));
  GrammarState state = state_of(fixture);
  // An empty next_symbol stands for a used-up symbol space.
  state.next_symbol = SymbolId{};
  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  const GrammarCommitPlan plan =
      build_commit_plan(snapshot, run_proposal(snapshot, fixture.symbol("A"), 2, {{0, 2}}));
  EXPECT_THROW(apply_adjacent_run_plan(state, plan), std::overflow_error);
  // The second call fails the same way, so the first throw left the state unchanged, as the
  // following checks confirm.
  EXPECT_EQ(message_of([&] { apply_adjacent_run_plan(state, plan); }), "macro symbol id space exhausted");
  EXPECT_EQ(state.generation, 0u);
  EXPECT_EQ(state.nodes.size(), 3u);
  EXPECT_TRUE(state.macro_defs->empty());
}

TEST(GrammarCommit, FailureNames) {
  EXPECT_EQ(grammar_apply_failure_name(GrammarApplyFailure::match_rule_violation), "match_rule_violation");
  // Values with no name print as unknown.
  EXPECT_EQ(grammar_apply_failure_name(static_cast<GrammarApplyFailure>(5)), "unknown");
  EXPECT_EQ(grammar_commit_failure_name(GrammarCommitFailure::no_progress), "no_progress");
  EXPECT_EQ(grammar_commit_failure_name(GrammarCommitFailure::commit_plan_revalidation_failed),
            "commit_plan_revalidation_failed");
  EXPECT_EQ(grammar_commit_failure_name(static_cast<GrammarCommitFailure>(5)), "unknown");
}

}  // namespace
}  // namespace quillmoth
