// The grammar over the tokens of the real profiles in ../shared/samples:
// the state and its snapshot over a whole profile, and per device the
// engine, which must finish and rewrite exactly as rounds of fresh snapshots
// would.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_engine_schedule.hpp"
#include "grammar/grammar_snapshot.hpp"
#include "grammar/snapshot_rounds.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

// Samples that anchored_sample cannot supply are skipped with continue, and the skip macro at the
// end of each test reports them.
const char* const kSamples[] = {
    "nsys/gaussian-elimination.sqlite",
    "nsys/nsight-2025.5.2-graph-trace.sqlite",
    "ascend/level0_rank0_ascend_pytorch_profiler_0.db",
    "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
    "ascend/level1_rank0_ascend_pytorch_profiler_0.db",
};

// The tokens of one device, in stream order and renumbered, over the same
// symbol ids.
NativeIr device_profile(const NativeIr& profile, std::uint32_t device) {
  NativeIr part;
  // Interns the symbols in id order, from 0 upward, so the part's table lists them in the same
  // order as the profile's.
  for (std::uint32_t id = 0; id < profile.symbols.size(); ++id) part.symbols.intern(profile.symbols.at(SymbolId{id}));
  for (const TokenRow& token : profile.tokens) {
    // Tokens of other devices are dropped, and sequence_index counts only kept tokens: a device's
    // third token gets index 2 wherever it sat in the whole profile.
    if (token.device_id != device) continue;
    part.tokens.append({
        .anchor_id = token.anchor_id,
        .symbol = token.symbol,
        .device_id = device,
        .sequence_index = static_cast<std::uint32_t>(part.tokens.size()),
        .host_runtime_call_id = token.host_runtime_call_id,
        .start_ns = token.start_ns,
        .end_ns = token.end_ns,
    });
  }
  return part;
}

TEST(SampleGrammar, StateAndSnapshotOverEveryToken) {
  testing::AbsentSamples absent;
  for (const char* sample : kSamples) {
    SCOPED_TRACE(sample);
    testing::TempDir dir;
    const std::optional<NativeIr> profile = testing::anchored_sample(dir, sample, absent);
    if (!profile) continue;
    ASSERT_FALSE(profile->tokens.empty());
    const GrammarState state = build_grammar_state(*profile, GrammarStateOptions{});
    EXPECT_EQ(state.live_node_count, profile->tokens.size());
    // Ceiling division into chunks of 4096 nodes: 4096 tokens give 1 chunk, 4097 give 2.
    EXPECT_EQ(state.chunks.size(), (profile->tokens.size() + 4095) / 4096);
    const GrammarSnapshot snapshot = build_grammar_snapshot(state);
    ASSERT_EQ(snapshot.nodes.size(), profile->tokens.size());
    for (std::uint32_t i = 0; i < snapshot.nodes.size(); ++i) {
      const TokenRow& token = profile->tokens.at(TokenId{i});
      ASSERT_EQ(snapshot.nodes[i].node_id, i);
      ASSERT_EQ(snapshot.nodes[i].symbol, token.symbol);
      // Before any rewrite each node stands for exactly one token, so node i begins at source
      // position i.
      ASSERT_EQ(snapshot.nodes[i].source_begin, i);
      ASSERT_EQ(snapshot.nodes[i].start_ns, token.start_ns);
    }
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

TEST(SampleGrammar, EveryDeviceCompressesToTheEnd) {
  testing::AbsentSamples absent;
  for (const char* sample : kSamples) {
    testing::TempDir dir;
    const std::optional<NativeIr> profile = testing::anchored_sample(dir, sample, absent);
    if (!profile) continue;
    // The engine runs here without protected intervals; the test asserts this rather than
    // splitting intervals per device.
    ASSERT_TRUE(profile->protected_intervals.empty()) << sample;
    std::set<std::uint32_t> devices;
    for (const TokenRow& token : profile->tokens) devices.insert(token.device_id);
    for (const std::uint32_t device : devices) {
      const std::string label = std::string(sample) + " device " + std::to_string(device);
      SCOPED_TRACE(label);
      const NativeIr part = device_profile(*profile, device);
      GrammarState state = build_grammar_state(part, GrammarStateOptions{});
      // Copied before the engine runs, so the reference schedule starts from the identical state.
      GrammarState reference = state;
      // The discovery cap comes from the state's config; both runs get the same limits so their
      // round counts can be compared.
      const GrammarEngineLimits limits{state.config->full_discovery_cap, 10000};
      const GrammarEngineResult result = run_grammar_engine(state, limits);
      EXPECT_TRUE(grammar_stop_reason_ok(result.stop_reason)) << grammar_stop_reason_name(result.stop_reason);
      EXPECT_EQ(state.stage, GrammarStage::done);
      std::cout << label << ": " << part.tokens.size() << " tokens, stop " << grammar_stop_reason_name(result.stop_reason)
                << ", rounds " << result.steps.size() << ", macros " << state.macro_defs->size() << ", live nodes "
                << state.live_node_count << "\n";

      // The live nodes cover every token once, in order.
      const GrammarSnapshot snapshot = build_grammar_snapshot(state);
      std::uint64_t covered = 0;
      // Each node must begin where the previous one ended, starting at 0, so no token is skipped
      // or covered twice.
      for (const SnapshotNode& node : snapshot.nodes) {
        ASSERT_EQ(node.source_begin, covered);
        covered = node.source_end;
      }
      EXPECT_EQ(covered, part.tokens.size());

      grammar_engine_detail::SnapshotRounds rounds(reference);
      // The reference run uses SnapshotRounds, which rebuilds snapshots every round; the engine's
      // own run must match its rounds, generation, live count and macros.
      const GrammarEngineResult want = grammar_engine_detail::GrammarSchedule(reference, limits, rounds).run();
      EXPECT_EQ(result.steps.size(), want.steps.size());
      EXPECT_EQ(state.generation, reference.generation);
      EXPECT_EQ(state.live_node_count, reference.live_node_count);
      ASSERT_EQ(state.macro_defs->size(), reference.macro_defs->size());
      for (std::size_t i = 0; i < state.macro_defs->size(); ++i) {
        const GrammarMacroDef& got = (*state.macro_defs)[i];
        const GrammarMacroDef& expected = (*reference.macro_defs)[i];
        EXPECT_EQ(got.symbol, expected.symbol) << i;
        EXPECT_EQ(got.rhs, expected.rhs) << i;
        EXPECT_EQ(got.replace_count, expected.replace_count) << i;
        EXPECT_EQ(got.first_pos, expected.first_pos) << i;
      }
      // Nodes are compared only over the positions both vectors have.
      for (std::size_t i = 0; i < state.nodes.size() && i < reference.nodes.size(); ++i) {
        ASSERT_EQ(state.nodes[i].symbol, reference.nodes[i].symbol) << i;
        ASSERT_EQ(state.nodes[i].source_end, reference.nodes[i].source_end) << i;
      }
    }
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
