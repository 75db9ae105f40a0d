/*
 * Tests the three grammar producers on short letter sequences built by GrammarFixture. It covers
 * the candidates each round lists, the proposal it picks, how ties are broken, and the node, time,
 * chunk and worker details of each occurrence. It also checks that match rules and protected
 * intervals filter occurrences, that a bad chunk id fails the round, and how kinds and actions are
 * named. Candidates and proposals are printed with candidate_text, so expected values are compared
 * as strings.
 */
#include "grammar/grammar_producers.hpp"

#include <gtest/gtest.h>

#include <functional>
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

// Prints "-" when there is no symbol and "?" for an id past the symbol table, so a broken id shows
// up in the failure text instead of throwing.
std::string text_of(const GrammarFixture& fixture, SymbolId symbol) {
  if (!symbol.valid()) return "-";
  return symbol.value < fixture.profile.symbols.size() ? fixture.profile.symbols.at(symbol) : "?";
}

// "A,3 x1 gain 2 first 0 max 3" for a run; "A B x2 ..." for a pair.
std::string candidate_text(const GrammarFixture& fixture, const GrammarCandidate& candidate) {
  // symbol_b is valid only for pairs, and only adjacent runs print ",length", so a macro run
  // prints as "M x2 ...".
  std::string text = text_of(fixture, candidate.symbol_a);
  if (candidate.symbol_b.valid()) text += " " + text_of(fixture, candidate.symbol_b);
  if (candidate.kind == GrammarProducerKind::AdjacentRunProducer) text += "," + std::to_string(candidate.length);
  return text + " x" + std::to_string(candidate.count) + " gain " + std::to_string(candidate.gain) + " first " +
         std::to_string(candidate.first_begin) + " max " + std::to_string(candidate.max_length);
}

std::vector<std::string> candidate_texts(const GrammarFixture& fixture, const GrammarRound& round) {
  std::vector<std::string> texts;
  for (const GrammarCandidate& candidate : round.candidates) texts.push_back(candidate_text(fixture, candidate));
  return texts;
}

std::string proposal_text(const GrammarFixture& fixture, const GrammarRound& round) {
  if (!round.found) return "none";
  const GrammarProposal& p = round.proposal;
  // Positional aggregate init: the argument order must follow GrammarCandidate's fields, so that
  // the chosen proposal prints exactly like the candidate it came from.
  GrammarCandidate chosen{p.kind, p.symbol_a, p.symbol_b, p.length, p.count, p.first_begin, p.gain, p.max_length};
  return candidate_text(fixture, chosen);
}

// One table row. The letters become the tokens. setup runs after the state is built, for example
// to register macros. identities become token_identities. candidates lists the expected candidates
// in order, and proposal is the expected choice, or "none".
struct RoundCase {
  const char* name;
  const char* letters;
  std::function<GrammarRound(const GrammarState&)> round;
  std::function<void(GrammarFixture&, GrammarState&)> setup;
  std::vector<std::string> identities;
  std::vector<std::string> candidates;
  const char* proposal;
};

// Chunks of two nodes shared between two workers, the same layout the occurrence test uses.
GrammarState round_state_of(GrammarFixture& fixture, const RoundCase& c) {
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 2;
  options.worker_count = 2;
  options.token_identities = c.identities;
  return build_grammar_state(fixture.profile, options);
}

TEST(GrammarProducers, CandidatesAndChoices) {
  // Plain function pointers to the round runners; each row wraps one in its std::function.
  const auto runs = run_adjacent_run_round;
  const auto pairs = run_pair_grammar_round;
  const auto macro_runs = run_native_macro_run_round;
  const auto nothing = [](GrammarFixture&, GrammarState&) {};
  // M stands for an RP macro, L for an LP macro.
  const auto macro_letters = [](GrammarFixture& f, GrammarState& s) {
    // Passing an existing token symbol makes every token spelled M count as an RP macro with an
    // empty right-hand side, so macro runs can be built from letters.
    add_macro(s, MacroLevel::RP, {}, f.symbol("M"));
    add_macro(s, MacroLevel::LP, {}, f.symbol("L"));
  };
  const auto two_macros = [](GrammarFixture& f, GrammarState& s) {
    add_macro(s, MacroLevel::RP, {}, f.symbol("M"));
    add_macro(s, MacroLevel::RP, {}, f.symbol("N"));
  };
  // Worked example for the first row: AAABAA has the run AAA at 0 and AA at 4. In the expected
  // values, a token run's gain is count × (length − 1), giving gains of 2 and 1. A macro run's
  // gain is the sum of length − 1 over its runs of two or more: MMXMMM gives 1 + 2 = 3, and in
  // XMXNNNXMMM the lone M at 1 adds nothing.
  const RoundCase cases[] = {
      {"the longer run has the larger gain", "AAABAA", runs, nothing, {}, {"A,2 x1 gain 1 first 4 max 2",
       "A,3 x1 gain 2 first 0 max 3"}, "A,3 x1 gain 2 first 0 max 3"},
      {"equal runs: the earlier wins", "AABB", runs, nothing, {}, {"A,2 x1 gain 1 first 0 max 2",
       "B,2 x1 gain 1 first 2 max 2"}, "A,2 x1 gain 1 first 0 max 2"},
      {"no run", "ABCD", runs, nothing, {}, {}, "none"},
      {"a segment boundary splits a run", "AAAA", runs, nothing, {"s", "s", "t", "t"},
       {"A,2 x2 gain 2 first 0 max 2"}, "A,2 x2 gain 2 first 0 max 2"},
      {"the most frequent pair", "ABABC", pairs, nothing, {}, {"A B x2 gain 0 first 0 max 2",
       "B A x1 gain 0 first 1 max 2", "B C x1 gain 0 first 3 max 2"}, "A B x2 gain 0 first 0 max 2"},
      {"four occurrences gain one", "ABABABAB", pairs, nothing, {}, {"A B x4 gain 1 first 0 max 2",
       "B A x3 gain 0 first 1 max 2"}, "A B x4 gain 1 first 0 max 2"},
      {"equal symbols make no pair", "AABBA", pairs, nothing, {}, {"A B x1 gain 0 first 1 max 2",
       "B A x1 gain 0 first 3 max 2"}, "none"},
      {"one node has no pair", "A", pairs, nothing, {}, {}, "none"},
      {"macro runs of one symbol group whatever their length", "MMXMMM", macro_runs, macro_letters, {},
       {"M x2 gain 3 first 0 max 3"}, "M x2 gain 3 first 0 max 3"},
      {"one macro run of two is below the threshold", "MMX", macro_runs, macro_letters, {},
       {"M x1 gain 1 first 0 max 2"}, "none"},
      {"runs of an LP macro and of tokens are not macro runs", "LLLAAA", macro_runs, macro_letters, {}, {}, "none"},
      // Ties between candidates, each decided by the next rule in the
      // producer's order while the rules after it point the other way.
      {"equal pair counts: the earlier pair beats the smaller symbols", "AZCDCDABAB", pairs, nothing, {},
       {"A Z x1 gain 0 first 0 max 2", "A B x2 gain 0 first 6 max 2", "Z C x1 gain 0 first 1 max 2",
        "C D x2 gain 0 first 2 max 2", "D A x1 gain 0 first 5 max 2", "D C x1 gain 0 first 3 max 2",
        "B A x1 gain 0 first 7 max 2"},
       "C D x2 gain 0 first 2 max 2"},
      {"equal macro gains: the longest run beats more and earlier runs", "NNNXNNXMMMM", macro_runs, two_macros, {},
       {"N x2 gain 3 first 0 max 3", "M x1 gain 3 first 7 max 4"}, "M x1 gain 3 first 7 max 4"},
      {"equal macro gains and longest runs: more runs beat earlier ones", "MMMXMMMXNNNXNNXNN", macro_runs,
       two_macros, {}, {"M x2 gain 4 first 0 max 3", "N x3 gain 4 first 8 max 3"}, "N x3 gain 4 first 8 max 3"},
      {"macro runs equal but for their place: the earlier beats the smaller symbol", "XMXNNNXMMM", macro_runs,
       two_macros, {}, {"M x1 gain 2 first 7 max 3", "N x1 gain 2 first 3 max 3"}, "N x1 gain 2 first 3 max 3"},
  };
  // Each row gets a fresh fixture and state, so the macros registered by one row never reach the
  // next.
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    GrammarFixture fixture(texts_of(c.letters));
    GrammarState state = round_state_of(fixture, c);
    // setup must come after round_state_of, because add_macro appends to the built state's macro
    // list.
    c.setup(fixture, state);
    const GrammarRound round = c.round(state);
    EXPECT_EQ(candidate_texts(fixture, round), c.candidates);
    EXPECT_EQ(proposal_text(fixture, round), c.proposal);
    // A proposal carries one occurrence per counted occurrence, and none when nothing is found.
    EXPECT_EQ(round.proposal.occurrences.size(), round.found ? round.proposal.count : 0);
  }
}

TEST(GrammarProducers, OccurrencesCarryTheirNodesChunksAndWorkers) {
  // Chunks of two nodes over A B A B A B C, workers 0 1 0 1.
  GrammarFixture fixture(texts_of("ABABABC"));
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 2;
  options.worker_count = 2;
  const GrammarState state = build_grammar_state(fixture.profile, options);
  const GrammarRound round = run_pair_grammar_round(state);
  ASSERT_TRUE(round.found);
  EXPECT_EQ(round.producer, GrammarProducerKind::PairGrammarProducer);
  EXPECT_EQ(round.proposal.action, GrammarAction::replace_pair);
  ASSERT_EQ(round.proposal.occurrences.size(), 3u);
  const GrammarOccurrence& second = round.proposal.occurrences[1];
  // begin and end are half-open positions, so a pair at 2 ends at 4, while first_node_id and
  // last_node_id are inclusive.
  EXPECT_EQ(second.begin, 2u);
  EXPECT_EQ(second.end, 4u);
  EXPECT_EQ(second.first_node_id, 2u);
  EXPECT_EQ(second.last_node_id, 3u);
  EXPECT_EQ(second.start_ns, 20);
  EXPECT_EQ(second.end_ns, 35);
  EXPECT_EQ(second.owner_chunk, 1u);
  EXPECT_EQ(second.worker, 1u);
  EXPECT_FALSE(second.crosses_chunk);
  // The pair B A at 1 starts in chunk 0 and ends in chunk 1.
  EXPECT_TRUE(round.occurrences[1].crosses_chunk);

  ASSERT_EQ(round.workers.size(), 2u);
  // The four chunks are dealt round-robin: worker 0 gets chunks 0 and 2, worker 1 gets chunks 1
  // and 3.
  EXPECT_EQ(round.workers[0].chunk_ids, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(round.workers[1].chunk_ids, (std::vector<std::uint32_t>{1, 3}));
  std::size_t bucketed = 0;
  for (const GrammarWorkerBucket& bucket : round.workers) {
    for (const GrammarOccurrence& occurrence : bucket.occurrences) {
      EXPECT_EQ(occurrence.worker, bucket.worker);
      ++bucketed;
    }
  }
  // Each bucketed occurrence carries its bucket's worker, and the buckets hold as many occurrences
  // as the round does.
  EXPECT_EQ(bucketed, round.occurrences.size());
}

TEST(GrammarProducers, MatchRulesRefusePairsAndWholeRuns) {
  // Under "before B, after A", a pair (A, B) puts a before-marker after an
  // unmatched after-marker.
  GrammarFixture ordered(texts_of("BAABAAB"));
  GrammarStateOptions options;
  // The rule reads {name, before, after}, here "before B, after A". In BAABAAB, B A occurs at 0
  // and 3, and every A B pair is refused.
  options.match_rules.ordered_markers = {{"step", "B", "A"}};
  const GrammarRound pairs = run_pair_grammar_round(build_grammar_state(ordered.profile, options));
  for (const GrammarOccurrence& occurrence : pairs.occurrences) {
    EXPECT_NE(occurrence.symbol_a, ordered.symbol("A")) << occurrence.begin;
  }
  EXPECT_EQ(proposal_text(ordered, pairs), "B A x2 gain 0 first 0 max 2");

  // S stands for the macro X M, which ends in the suffix marker M: two copies
  // of it put plain work after a marker, so its run is dropped whole.
  GrammarFixture suffix(texts_of("SSSXM"));
  // Clears the ordered rule, so only the suffix rule applies to the second fixture.
  options.match_rules = {};
  options.match_rules.suffix_markers = {{"sync", "M"}};
  GrammarState state = build_grammar_state(suffix.profile, options);
  // The existing S token symbol is made to stand for X M. The trailing real X and M tokens form no
  // run, so neither round has anything left.
  add_macro(state, MacroLevel::RP, {suffix.symbol("X"), suffix.symbol("M")}, suffix.symbol("S"));
  for (const auto& round : {run_adjacent_run_round(state), run_native_macro_run_round(state)}) {
    EXPECT_FALSE(round.found);
    EXPECT_TRUE(round.occurrences.empty());
  }
}

TEST(GrammarProducers, OccurrencesThatViolateProtectedIntervalsAreLeftOut) {
  struct Case {
    const char* name;
    const char* letters;
    IntervalBoundaryPolicy policy;
    std::uint32_t first, last;
    std::function<GrammarRound(const GrammarState&)> round;
    // Begins of the proposal's occurrences, in order; the interval covers token positions
    // first..last inclusive.
    std::vector<std::uint64_t> begins;  // of the proposal's occurrences
  };
  using P = IntervalBoundaryPolicy;
  // In ABXABYAB the A B pairs sit at 0, 3 and 6. A pair at 3 covers positions 3 and 4, so the
  // interval [3,3] cuts through it, while [3,4] and [2,5] contain it. In AAAABAA the runs sit at 0
  // (length 4) and 5 (length 2), and the interval [3,4] covers the run's last A and the B.
  const Case cases[] = {
      {"a pair that crosses a no_cross interval", "ABXABYAB", P::no_cross, 3, 3, run_pair_grammar_round, {0, 6}},
      {"a pair equal to the interval stays", "ABXABYAB", P::no_cross, 3, 4, run_pair_grammar_round, {0, 3, 6}},
      {"a pair inside the interval stays", "ABXABYAB", P::no_cross, 2, 5, run_pair_grammar_round, {0, 3, 6}},
      {"any overlap under block_any_overlap", "ABXABYAB", P::block_any_overlap, 4, 4, run_pair_grammar_round,
       {0, 6}},
      {"a run that encloses a no_cross interval is left out whole", "AAAABAA", P::no_cross, 1, 2,
       run_adjacent_run_round, {5}},
      {"a run may enclose an allow_enclosing interval", "AAAABAA", P::allow_enclosing, 1, 2,
       run_adjacent_run_round, {0}},
      {"a run that crosses an allow_enclosing interval is left out", "AAAABAA", P::allow_enclosing, 3, 4,
       run_adjacent_run_round, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrammarFixture fixture(texts_of(c.letters));
    fixture.add_interval(ProtectedIntervalKind::user_window, c.policy, c.first, c.last);
    // Default options: no chunk size, workers, rules or identities are set.
    const GrammarState state = build_grammar_state(fixture.profile, GrammarStateOptions{});
    const GrammarRound round = c.round(state);
    std::vector<std::uint64_t> begins;
    for (const GrammarOccurrence& occurrence : round.proposal.occurrences) begins.push_back(occurrence.begin);
    EXPECT_EQ(begins, c.begins);
  }
}

TEST(GrammarProducers, ChunkIdsOutsideTheChunkListFailTheRound) {
  GrammarFixture fixture(texts_of("AABB"));
  GrammarStateOptions options;
  options.target_nodes_per_chunk = 2;
  GrammarState state = build_grammar_state(fixture.profile, options);
  // Chunk 1 is renumbered to 2, and nodes 2 and 3 are tagged with it. Links and chunk records
  // still agree with each other, but id 2 lies past the two-entry chunk list.
  state.chunks[1].chunk_id = 2;
  // Links have to be built from the state before single entries can be edited.
  state.links = grammar_node_links(state);
  state.links[2].chunk_id = state.links[3].chunk_id = 2;
  EXPECT_EQ(message_of([&] { run_adjacent_run_round(state); }), "grammar round references invalid chunk id");
}

TEST(GrammarProducers, NamesOfKindsAndActions) {
  EXPECT_EQ(grammar_producer_name(GrammarProducerKind::AdjacentRunProducer), "AdjacentRunProducer");
  EXPECT_EQ(grammar_producer_name(GrammarProducerKind::PairGrammarProducer), "PairGrammarProducer");
  EXPECT_EQ(grammar_producer_name(GrammarProducerKind::NativeMacroRunProducer), "NativeMacroRunProducer");
  // The value 3, past the three named kinds, maps to "unknown"; the action name does the same.
  EXPECT_EQ(grammar_producer_name(static_cast<GrammarProducerKind>(3)), "unknown");
  EXPECT_EQ(grammar_action_name(GrammarAction::compress_maximal_runs), "compress_maximal_runs");
  EXPECT_EQ(grammar_action_name(static_cast<GrammarAction>(3)), "unknown");
}

}  // namespace
}  // namespace quillmoth
