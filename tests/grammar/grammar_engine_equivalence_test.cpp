// The engine rewrites only what each round changes; these tests hold it to
// the rounds of fresh snapshots, commit plans and applies that define it:
// every step, stop and the whole final state must come out the same.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_engine_schedule.hpp"
#include "grammar_fixture.hpp"
#include "snapshot_rounds.hpp"

namespace quillmoth {
namespace {

using testing::GrammarFixture;

std::string state_text(const GrammarState& state) {
  std::ostringstream out;
  out << "stage " << grammar_stage_name(state.stage) << " generation " << state.generation << " live "
      << state.live_node_count << " next_symbol " << state.next_symbol.value << "\n";
  const std::vector<GrammarNodeLink> links = grammar_node_links(state);
  out << "stored links " << state.links.size() << "\n";
  for (std::size_t id = 0; id < state.nodes.size(); ++id) {
    const GrammarNode& n = state.nodes[id];
    const GrammarNodeLink& l = links[id];
    out << "node " << id << " sym " << n.symbol.value << " def " << n.macro_def_id << " src " << n.source_begin
        << "-" << n.source_end << " ns " << n.start_ns << "-" << n.end_ns << " chunk " << l.chunk_id << " links "
        << l.prev << "/" << l.next << " live " << l.live << "\n";
  }
  for (const GrammarChunk& c : state.chunks) {
    out << "chunk " << c.chunk_id << " order " << c.order << " worker " << c.worker << " " << c.head << "-" << c.tail
        << " live " << c.live_count << " gen " << c.generation << "\n";
  }
  for (const ChunkSummary& s : state.chunk_summaries) {
    out << "summary " << s.chunk_id << " gen " << s.generation << " " << s.head << "-" << s.tail << " sym "
        << s.first_symbol.value << "/" << s.last_symbol.value << " runs " << s.leading_symbol.value << "x"
        << s.leading_run << " " << s.trailing_symbol.value << "x" << s.trailing_run << " uniform " << s.uniform
        << " live " << s.live_count << " links " << s.prev_chunk << "/" << s.next_chunk << "\n";
  }
  for (const GrammarMacroDef& d : *state.macro_defs) {
    out << "def " << d.macro_def_id << " sym " << d.symbol.value << " " << macro_level_name(d.level) << " rhs";
    for (const SymbolId symbol : d.rhs) out << " " << symbol.value;
    out << " len " << d.definition_len << " x" << d.replace_count << " gain " << d.gain << " first " << d.first_pos
        << " '" << d.name << "'\n";
  }
  return out.str();
}

std::string result_text(const GrammarEngineResult& result) {
  std::ostringstream out;
  out << "stop " << grammar_stop_reason_name(result.stop_reason) << " commit " << result.commit_diagnostics.size()
      << " apply " << result.apply_diagnostics.size() << "\n";
  for (const GrammarStep& s : result.steps) {
    out << grammar_stage_name(s.stage) << " " << grammar_producer_name(s.producer) << " "
        << grammar_step_status_name(s.status) << " g" << s.before_generation << "-" << s.after_generation << " n"
        << s.before_live_node_count << "-" << s.after_live_node_count << " " << grammar_action_name(s.action)
        << " gain " << s.gain << " x" << s.replace_count << "\n";
  }
  return out.str();
}

GrammarEngineResult run_by_snapshots(GrammarState& state, const GrammarEngineLimits& limits) {
  grammar_engine_detail::SnapshotRounds rounds(state);
  return grammar_engine_detail::GrammarSchedule(state, limits, rounds).run();
}

void expect_same_run(GrammarState reference, GrammarState engine, const GrammarEngineLimits& limits,
                     const std::string& label) {
  const GrammarEngineResult want = run_by_snapshots(reference, limits);
  const GrammarEngineResult got = run_grammar_engine(engine, limits);
  ASSERT_EQ(result_text(got), result_text(want)) << label;
  ASSERT_EQ(state_text(engine), state_text(reference)) << label;
}

// Letters drawn from a few symbols: random, a motif repeated with small
// changes, or loops nested two deep, so that runs, pairs and macro runs of
// several lengths all occur.
std::string random_letters(std::mt19937& random) {
  const int alphabet = 2 + static_cast<int>(random() % 5);
  const auto letter = [&] { return static_cast<char>('A' + random() % alphabet); };
  const auto word = [&](int longest) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % longest);
    for (int i = 0; i < length; ++i) text += letter();
    return text;
  };
  std::string letters;
  switch (random() % 3) {
    case 0: return word(60);
    case 1: {
      const std::string motif = word(6);
      const int copies = 2 + static_cast<int>(random() % 10);
      for (int copy = 0; copy < copies; ++copy) {
        const int repeat = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < repeat; ++r) letters += motif;
        if (random() % 3 == 0) letters += letter();
      }
      return letters;
    }
    default: {
      const std::string head = word(2), body = word(3), tail = word(2);
      const int passes = 2 + static_cast<int>(random() % 6);
      for (int pass = 0; pass < passes; ++pass) {
        letters += head;
        const int inner = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < inner; ++i) letters += body;
        letters += tail;
      }
      return letters;
    }
  }
}

TEST(GrammarEngineEquivalence, RandomSequencesUnderEveryConstraint) {
  std::mt19937 random(20240611);
  for (int trial = 0; trial < 600; ++trial) {
    const std::string letters = random_letters(random);
    const auto count = static_cast<std::uint32_t>(letters.size());
    std::vector<std::string> texts;
    for (const char c : letters) texts.emplace_back(1, c);
    GrammarFixture fixture(texts);

    // Exact replays of one template over copies of one body, where the body
    // "AB" occurs; other protected intervals with any policy.
    if (random() % 3 == 0) {
      const GraphTemplateId ab = fixture.add_graph_template();
      const GraphTemplateId c = fixture.add_graph_template();
      for (std::uint32_t i = 0; i < count; ++i) {
        if (letters.compare(i, 2, "AB") == 0 && random() % 2 == 0) {
          fixture.add_exact_replay(ab, i, i + 1);
          ++i;
        } else if (letters[i] == 'C' && random() % 3 == 0) {
          fixture.add_exact_replay(c, i, i);
        }
      }
    }
    const int intervals = static_cast<int>(random() % 5);
    for (int k = 0; k < intervals; ++k) {
      const std::uint32_t first = static_cast<std::uint32_t>(random() % count);
      const std::uint32_t last = std::min(count - 1, first + static_cast<std::uint32_t>(random() % 6));
      fixture.add_interval(ProtectedIntervalKind::user_window, static_cast<IntervalBoundaryPolicy>(random() % 3), first,
                           last);
    }

    GrammarStateOptions options;
    options.target_nodes_per_chunk = 1 + random() % 8;
    options.worker_count = 1 + random() % 3;
    if (random() % 4 == 0) {
      const std::uint32_t step_length = 2 + static_cast<std::uint32_t>(random() % 12);
      for (std::uint32_t i = 0; i < count; ++i) {
        options.token_identities.push_back(random() % 12 == 0 ? "" : "step-" + std::to_string(i / step_length));
      }
    }
    if (random() % 8 == 0) options.match_rules.partition_by = "scheduler_step";
    if (random() % 4 == 0) {
      options.match_rules.ordered_markers = {{"order", std::string(1, 'A' + random() % 3), std::string(1, 'A' + random() % 3)}};
    }
    if (random() % 4 == 0) options.match_rules.suffix_markers = {{"sync", std::string(1, 'A' + random() % 3)}};

    GrammarState state;
    try {
      state = build_grammar_state(fixture.profile, options);
    } catch (const std::invalid_argument&) {
      continue;  // replays that overlap a window that forbids them, and the like
    }
    GrammarEngineLimits limits;
    limits.max_rounds = random() % 4 == 0 ? random() % 12 : 10000;
    limits.full_discovery_cap = random() % 6 == 0 ? random() % count : 50000;
    expect_same_run(state, state, limits, "trial " + std::to_string(trial) + " letters " + letters);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Runs of a macro that cross a protected interval are no macro runs until a
// pair takes their node inside the interval; then they are.
TEST(GrammarEngineEquivalence, PairsThatShortenMacroRunsIntoShape) {
  struct Case {
    const char* name;
    const char* letters;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
  };
  const Case cases[] = {
      // Y = A B; Y Y Y C crosses [A B C]; the pair (Y, C) leaves Y Y.
      {"the last node of a run", "ABABABCXABABABCX", {{4, 6}, {12, 14}}},
      // C Y Y Y crosses [C A B]; the pair (C, Y) leaves Y Y.
      {"the first node of a run", "XCABABABXCABABAB", {{1, 3}, {9, 11}}},
  };
  for (const Case& c : cases) {
    GrammarFixture fixture(testing::texts_of(c.letters));
    for (const auto& [first, last] : c.intervals) {
      fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, first, last);
    }
    const GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
    GrammarState reference = state;
    const GrammarEngineResult want = run_by_snapshots(reference, GrammarEngineLimits{});
    // The scenario happens: a macro run is folded right after the second pair.
    ASSERT_GE(want.steps.size(), 5u) << c.name;
    EXPECT_EQ(want.steps[4].producer, GrammarProducerKind::NativeMacroRunProducer) << c.name;
    EXPECT_EQ(want.steps[4].status, GrammarStepStatus::action_selected) << c.name << "\n" << result_text(want);
    expect_same_run(state, state, GrammarEngineLimits{}, c.name);
  }
}

TEST(GrammarEngineEquivalence, StatesAlreadyRewrittenOrReordered) {
  GrammarFixture fixture(testing::texts_of("ABABCABABCCABABABCAB"));
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 3;
  options.worker_count = 2;
  GrammarState state = build_grammar_state(fixture.profile, options);

  // Chunks laid out in another order than their ids.
  GrammarState reordered = state;
  std::swap(reordered.chunks[0].order, reordered.chunks[2].order);
  expect_same_run(reordered, reordered, GrammarEngineLimits{}, "reordered chunks");

  // A state one pair round into a previous compression.
  GrammarState rewritten = state;
  GrammarEngineLimits one_round;
  one_round.max_rounds = 2;
  run_by_snapshots(rewritten, one_round);
  ASSERT_EQ(rewritten.generation, 1u);
  expect_same_run(rewritten, rewritten, GrammarEngineLimits{}, "rewritten once");
}

}  // namespace
}  // namespace quillmoth
