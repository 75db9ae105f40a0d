/*
 * Tests the grammar engine on small worked sequences and on stand-alone schedules. Helpers render
 * symbols, live sequences, macro definitions and steps as text, so whole runs compare as string
 * lists with readable diffs. The worked cases fix each step, the stop reason, the final stage, the
 * sequence and the definitions; they also check that every applied round moves the generation by
 * exactly one. The other tests drive `GrammarSchedule` with a backend that refuses every commit,
 * force a symbol overflow partway through a run, and pin the names and ok-ness of stop reasons and
 * statuses.
 */
#include "grammar/grammar_engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/grammar_engine_schedule.hpp"
#include "grammar/grammar_snapshot.hpp"
#include "grammar_fixture.hpp"

namespace quillmoth {
namespace {

using testing::GrammarFixture;
using testing::texts_of;

// A grammar symbol as text: a token's letter, or "#" and the id of the macro
// definition it stands for.
std::string symbol_text(const NativeIr& profile, const GrammarState& state, SymbolId symbol) {
  // Symbols below the size of the profile's symbol table are tokens and print as their text. Any
  // other symbol is looked up among the macro definitions by symbol, and prints as "?" if none
  // owns it.
  if (symbol.valid() && symbol.value < profile.symbols.size()) return profile.symbols.at(symbol);
  for (const GrammarMacroDef& def : *state.macro_defs) {
    if (def.symbol == symbol) return "#" + std::to_string(def.macro_def_id);
  }
  return "?";
}

// Prints live nodes in node-id order, using the liveness from `grammar_node_links`; nodes that
// folds have retired are skipped.
std::string sequence_text(const NativeIr& profile, const GrammarState& state) {
  std::string text;
  const std::vector<GrammarNodeLink> links = grammar_node_links(state);
  // Walks storage ids, not prev/next links, so the printed order is the id order of the surviving
  // nodes.
  for (std::size_t id = 0; id < state.nodes.size(); ++id) {
    if (!links[id].live) continue;
    if (!text.empty()) text += ' ';
    text += symbol_text(profile, state, state.nodes[id].symbol);
  }
  return text;
}

// "#1 RP #0 B x2 gain 0 first 0"
std::vector<std::string> macro_texts(const NativeIr& profile, const GrammarState& state) {
  std::vector<std::string> texts;
  for (const GrammarMacroDef& def : *state.macro_defs) {
    // Level name, right-hand side, replace count, gain and first position, e.g. "#0 LP A A x2 gain
    // 2 first 0".
    std::string text = "#" + std::to_string(def.macro_def_id) + " " + std::string(macro_level_name(def.level));
    for (const SymbolId symbol : def.rhs) text += " " + symbol_text(profile, state, symbol);
    text += " x" + std::to_string(def.replace_count) + " gain " + std::to_string(def.gain) + " first " +
            std::to_string(def.first_pos);
    texts.push_back(text);
  }
  return texts;
}

// "pair_grammar action gain 0 x2 g0-1 n4-2"; "run_fold stop g1 n4".
std::vector<std::string> step_texts(const GrammarEngineResult& result) {
  std::vector<std::string> texts;
  for (const GrammarStep& step : result.steps) {
    std::string text = std::string(grammar_stage_name(step.stage)) + " ";
    // A stop step changes nothing, so only its before generation and live count are printed.
    // Action steps print both ranges.
    if (step.status == GrammarStepStatus::stop) {
      text += "stop g" + std::to_string(step.before_generation) + " n" + std::to_string(step.before_live_node_count);
    } else {
      text += "action gain " + std::to_string(step.gain) + " x" + std::to_string(step.replace_count) + " g" +
              std::to_string(step.before_generation) + "-" + std::to_string(step.after_generation) + " n" +
              std::to_string(step.before_live_node_count) + "-" + std::to_string(step.after_live_node_count);
    }
    texts.push_back(text);
  }
  return texts;
}

// One worked run. The expected stop reason is compared by name, and stage is the state's stage
// after the run.
struct EngineCase {
  const char* name;
  const char* letters;
  std::uint64_t max_rounds;
  std::uint64_t cap;
  std::vector<std::string> steps;
  GrammarStopReason stop;
  GrammarStage stage;
  const char* sequence;
  std::vector<std::string> macros;
  // no_cross intervals over token positions, first and last inclusive.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> protected_spans = {};
  // One letter per token naming its scheduler step; empty: no steps.
  const char* steps_of_tokens = "";
};

// In every expected step list, `run_fold` repeats until it stops. `pair_grammar` follows, then
// `macro_run_fold` after each pair action, and a final `pair_grammar` stop ends a clean run. For
// "AABAAB": A A B A A B folds both AA runs into #0 (6 to 4 nodes). Then the pair (#0, B) occurs
// twice and becomes #1 (4 to 2 nodes), leaving "#1 #1".
TEST(GrammarEngine, WorkedSequencesCompressAsScheduled) {
  const EngineCase cases[] = {
      {"no rounds allowed", "AAB", 0, 50000, {}, GrammarStopReason::round_limit_exceeded, GrammarStage::error,
       "A A B", {}},
      {"nothing repeats", "ABC", 10000, 50000, {"run_fold stop g0 n3", "pair_grammar stop g0 n3"},
       GrammarStopReason::done, GrammarStage::done, "A B C", {}},
      {"one round allowed", "ABC", 1, 50000, {"run_fold stop g0 n3"}, GrammarStopReason::round_limit_exceeded,
       GrammarStage::error, "A B C", {}},
      {"runs then a pair whose copies form a run below the threshold",
       "AABAAB",
       10000,
       50000,
       {"run_fold action gain 2 x2 g0-1 n6-4", "run_fold stop g1 n4", "pair_grammar action gain 0 x2 g1-2 n4-2",
        "macro_run_fold stop g2 n2", "pair_grammar stop g2 n2"},
       GrammarStopReason::done,
       GrammarStage::done,
       "#1 #1",
       {"#0 LP A A x2 gain 2 first 0", "#1 RP #0 B x2 gain 0 first 0"}},
      {"a pair of two occurrences", "ABABC", 10000, 50000,
       {"run_fold stop g0 n5", "pair_grammar action gain 0 x2 g0-1 n5-3", "macro_run_fold stop g1 n3",
        "pair_grammar stop g1 n3"},
       GrammarStopReason::done, GrammarStage::done, "#0 #0 C", {"#0 RP A B x2 gain 0 first 0"}},
      {"macro runs of two lengths get one definition each",
       "ABABXABABAB",
       10000,
       50000,
       {"run_fold stop g0 n11", "pair_grammar action gain 2 x5 g0-1 n11-6", "macro_run_fold action gain 3 x2 g1-2 n6-3",
        "macro_run_fold stop g2 n3", "pair_grammar stop g2 n3"},
       GrammarStopReason::done,
       GrammarStage::done,
       "#1 X #2",
       {"#0 RP A B x5 gain 2 first 0", "#1 LP #0 #0 x1 gain 1 first 0", "#2 LP #0 #0 #0 x1 gain 2 first 3"}},
      {"the longest of equally gainful runs goes first", "AAABBCCBB", 10000, 50000,
       {"run_fold action gain 2 x1 g0-1 n9-7", "run_fold action gain 2 x2 g1-2 n7-5",
        "run_fold action gain 1 x1 g2-3 n5-4", "run_fold stop g3 n4", "pair_grammar stop g3 n4"},
       GrammarStopReason::done, GrammarStage::done, "#0 #1 #2 #1",
       {"#0 LP A A A x1 gain 2 first 0", "#1 LP B B x2 gain 2 first 1", "#2 LP C C x1 gain 1 first 2"}},
      {"more runs than the cap", "ABCD", 10000, 3, {"run_fold stop g0 n4"},
       GrammarStopReason::sequence_too_large_for_full_pair_discovery, GrammarStage::done, "A B C D", {}},
      {"exactly the cap", "ABCD", 10000, 4, {"run_fold stop g0 n4", "pair_grammar stop g0 n4"},
       GrammarStopReason::done, GrammarStage::done, "A B C D", {}},
      {"the cap is tested after run folding", "AAAABC", 10000, 3,
       {"run_fold action gain 3 x1 g0-1 n6-3", "run_fold stop g1 n3", "pair_grammar stop g1 n3"},
       GrammarStopReason::done, GrammarStage::done, "#0 B C", {"#0 LP A A A A x1 gain 3 first 0"}},
      {"productive rounds exactly at the limit", "ABABC", 2, 50000,
       {"run_fold stop g0 n5", "pair_grammar action gain 0 x2 g0-1 n5-3"}, GrammarStopReason::round_limit_exceeded,
       GrammarStage::error, "#0 #0 C", {"#0 RP A B x2 gain 0 first 0"}},
      {"a pair that crosses a protected interval is left out, the others compress", "ABXABYAB", 10000, 50000,
       {"run_fold stop g0 n8", "pair_grammar action gain 0 x2 g0-1 n8-6", "macro_run_fold stop g1 n6",
        "pair_grammar stop g1 n6"},
       GrammarStopReason::done, GrammarStage::done, "#0 X A B Y #0", {"#0 RP A B x2 gain 0 first 0"}, {{3, 3}}},
      {"a run over a protected interval's end is left out whole", "AAAABB", 10000, 50000,
       {"run_fold action gain 1 x1 g0-1 n6-5", "run_fold stop g1 n5", "pair_grammar stop g1 n5"},
       GrammarStopReason::done, GrammarStage::done, "A A A A #0", {"#0 LP B B x1 gain 1 first 4"}, {{2, 5}}},
      {"a step boundary splits a macro run in two", "ABABABABAB", 10000, 50000,
       {"run_fold stop g0 n10", "pair_grammar action gain 2 x5 g0-1 n10-5", "macro_run_fold action gain 3 x2 g1-2 n5-2",
        "macro_run_fold stop g2 n2", "pair_grammar stop g2 n2"},
       GrammarStopReason::done, GrammarStage::done, "#1 #2",
       {"#0 RP A B x5 gain 2 first 0", "#1 LP #0 #0 #0 x1 gain 2 first 0", "#2 LP #0 #0 x1 gain 1 first 3"}, {},
       "sssssstttt"},
  };
  // `SCOPED_TRACE` tags every failure below with the case name.
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    GrammarFixture fixture(texts_of(c.letters));
    for (const auto& [first, last] : c.protected_spans) {
      fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, first, last);
    }
    GrammarStateOptions options;
    // Two nodes per chunk and two workers spread even these short inputs over several chunks and
    // workers.
    options.target_nodes_per_chunk = 2;
    options.worker_count = 2;
    // Each letter becomes one token's identity. "sssssstttt" puts tokens 0-5 in one step and 6-9
    // in another, so the five #0 pairs split into a run of three and a run of two.
    for (const char* step = c.steps_of_tokens; *step != '\0'; ++step) options.token_identities.emplace_back(1, *step);
    GrammarState state = build_grammar_state(fixture.profile, options);
    // The braced limits take the cap first, then the round limit. With cap 3 on "ABCD", 4 live
    // nodes exceed it after run folding, and the engine stops before pair discovery. "AAAABC"
    // folds to 3 nodes first, so it passes.
    const GrammarEngineResult result = run_grammar_engine(state, {c.cap, c.max_rounds});
    EXPECT_EQ(step_texts(result), c.steps);
    // Comparing names rather than enum values makes a mismatch print readable text.
    EXPECT_EQ(grammar_stop_reason_name(result.stop_reason), grammar_stop_reason_name(c.stop));
    EXPECT_EQ(state.stage, c.stage);
    EXPECT_EQ(sequence_text(fixture.profile, state), c.sequence);
    EXPECT_EQ(macro_texts(fixture.profile, state), c.macros);
    // Runs without refused commits or applies leave both diagnostic lists empty.
    EXPECT_TRUE(result.commit_diagnostics.empty());
    EXPECT_TRUE(result.apply_diagnostics.empty());

    // Every applied round advanced the generation by one.
    std::uint64_t applied = 0;
    // A step counts as applied when its generation changed. The state starts at generation 0, so
    // the final generation must equal that count. This holds only if every applied round adds
    // exactly one.
    for (const GrammarStep& step : result.steps) applied += step.after_generation != step.before_generation;
    EXPECT_EQ(state.generation, applied);
    if (!result.steps.empty()) {
      EXPECT_EQ(result.steps.back().after_generation, applied);
    }
  }
}

// A backend whose every finding is refused, the way a rejected plan or a
// failed apply would stop the engine.
struct RefusingRounds {
  // Set at construction; decides whether commit reports a rejected plan or a rejected apply.
  grammar_engine_detail::CommitVerdict verdict;
  bool finished = false;

  // Always reports a replace-exact-runs finding with gain 4 and two replacements. That is the
  // "gain 4 x2" in the expected step.
  grammar_engine_detail::RoundFinding find(GrammarProducerKind) {
    return {true, GrammarAction::replace_exact_runs, 4, 2};
  }
  // Both diagnostic lists are filled on every call. The test checks that the schedule keeps only
  // the one that matches the verdict.
  grammar_engine_detail::CommitOutcome commit(GrammarProducerKind) {
    grammar_engine_detail::CommitOutcome outcome;
    outcome.verdict = verdict;
    outcome.commit_diagnostics = {{GrammarApplyFailure::protected_interval_violation, 1, ProtectedIntervalId{3},
                                   BoundaryViolation::crosses_no_cross_boundary}};
    outcome.apply_codes = {GrammarCommitFailure::no_progress};
    return outcome;
  }
  // Fixed values, so the refused step must read g7-7 n9-9: nothing was applied.
  std::uint64_t generation() const { return 7; }
  std::uint64_t live_node_count() const { return 9; }
  // Records that the schedule closed the backend even though the run ended in error.
  void finish() { finished = true; }
};

// Each verdict must end the run after its first step, with stage error and the matching stop
// reason.
TEST(GrammarEngine, RefusedRewritesStopTheEngineInError) {
  GrammarFixture fixture(texts_of("AA"));
  for (const auto verdict : {grammar_engine_detail::CommitVerdict::plan_rejected,
                             grammar_engine_detail::CommitVerdict::apply_rejected}) {
    const bool plan = verdict == grammar_engine_detail::CommitVerdict::plan_rejected;
    SCOPED_TRACE(plan ? "plan rejected" : "apply rejected");
    // A fresh state for each verdict, so the first pass's error stage does not carry into the
    // second.
    GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
    RefusingRounds rounds{verdict};
    const GrammarEngineResult result =
        grammar_engine_detail::GrammarSchedule(state, GrammarEngineLimits{}, rounds).run();
    EXPECT_TRUE(rounds.finished);
    EXPECT_EQ(result.stop_reason,
              plan ? GrammarStopReason::commit_plan_rejected : GrammarStopReason::apply_rejected);
    EXPECT_EQ(state.stage, GrammarStage::error);
    EXPECT_EQ(step_texts(result), (std::vector<std::string>{"run_fold action gain 4 x2 g7-7 n9-9"}));
    EXPECT_EQ(result.commit_diagnostics.size(), plan ? 1u : 0u);
    EXPECT_EQ(result.apply_diagnostics.size(), plan ? 0u : 1u);
    if (plan) {
      EXPECT_EQ(result.commit_diagnostics[0].protected_interval_id, ProtectedIntervalId{3});
    }
  }
}

// Leaves room for one more symbol only. The first fold of "AABBCC" takes it and makes next_symbol
// invalid. The fold of BB then needs a new symbol and throws. The first fold must survive:
// generation 1, stage still `run_fold`, and a snapshot still builds.
TEST(GrammarEngine, AnExceptionKeepsTheRewritesBeforeIt) {
  GrammarFixture fixture(texts_of("AABBCC"));
  GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
  state.next_symbol = SymbolId{SymbolId::kInvalidValue - 1};
  EXPECT_THROW(run_grammar_engine(state, GrammarEngineLimits{}), std::overflow_error);
  EXPECT_EQ(state.generation, 1u);
  EXPECT_EQ(state.stage, GrammarStage::run_fold);
  EXPECT_EQ(sequence_text(fixture.profile, state), "#0 B B C C");
  EXPECT_FALSE(state.next_symbol.valid());
  EXPECT_NO_THROW(build_grammar_snapshot(state));
}

// Values outside the enums map to "unknown". Stopping because the sequence is too large for full
// pair discovery counts as ok; hitting the round limit does not.
TEST(GrammarEngine, StopReasonAndStatusNames) {
  EXPECT_EQ(grammar_stop_reason_name(GrammarStopReason::sequence_too_large_for_full_pair_discovery),
            "sequence_too_large_for_full_pair_discovery");
  EXPECT_EQ(grammar_stop_reason_name(GrammarStopReason::apply_rejected), "apply_rejected");
  EXPECT_EQ(grammar_stop_reason_name(static_cast<GrammarStopReason>(5)), "unknown");
  EXPECT_TRUE(grammar_stop_reason_ok(GrammarStopReason::sequence_too_large_for_full_pair_discovery));
  EXPECT_FALSE(grammar_stop_reason_ok(GrammarStopReason::round_limit_exceeded));
  EXPECT_EQ(grammar_step_status_name(GrammarStepStatus::action_selected), "action_selected");
  EXPECT_EQ(grammar_step_status_name(static_cast<GrammarStepStatus>(3)), "unknown");
}

}  // namespace
}  // namespace quillmoth
