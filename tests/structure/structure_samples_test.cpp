// The structural stages over the real samples: projection, the flat graph,
// the graph of the compressed grammar, and Positions of both.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "structure/graph_from_grammar.hpp"
#include "structure/structural_positions.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

// Builds the grammar state with two workers and runs the engine, expecting it to stop with done;
// the graph builder then reads the compressed state.
GrammarState compressed_grammar(const NativeIr& profile) {
  GrammarStateOptions options;
  options.worker_count = 2;
  GrammarState state = build_grammar_state(profile, options);
  const GrammarEngineResult result = run_grammar_engine(state, {options.full_discovery_cap, 10000});
  EXPECT_EQ(result.stop_reason, GrammarStopReason::done);
  return state;
}

TEST(StructureSamples, ProjectionGraphsAndPositionsOnEverySample) {
  // Samples missing on this machine are gathered in absent and skipped after the loop instead of
  // failing it.
  testing::AbsentSamples absent;
  for (const char* sample :
       {"nsys/gaussian-elimination.sqlite", "nsys/nsight-2025.5.2-graph-trace.sqlite",
        "ascend/level0_rank0_ascend_pytorch_profiler_0.db", "ascend/level1_rank0_ascend_pytorch_profiler_0.db"}) {
    const testing::TempDir dir;
    const std::optional<NativeIr> profile = testing::anchored_sample(dir, sample, absent);
    if (!profile) continue;
    const StructuralProjectionStreams streams = build_projection_streams(*profile);
    ASSERT_FALSE(streams.empty()) << sample;
    for (const StructuralProjectionStream& stream : streams) {
      for (const StructuralProjectionToken& token : stream.tokens) {
        ASSERT_TRUE(token.cost_measured);
        // Per token: cost is measured, idle is never negative, and self time never exceeds the
        // token's span in microseconds, with 1e-9 of slack for rounding.
        ASSERT_GE(token.idle_us, 0.0) << sample;
        ASSERT_LE(token.self_us, static_cast<double>(token.end_ns - token.start_ns) / 1000.0 + 1e-9) << sample;
      }
      const auto count = static_cast<std::uint32_t>(stream.tokens.size());
      // Each stream's own token graph must also yield Positions over exactly its token count.
      EXPECT_NO_THROW(build_structural_positions(build_occurrence_graph_from_tokens(stream.tokens, {true, 2}), count))
          << sample;
    }
    // The whole-profile grammar describes the tokens of a one-device run.
    if (streams.size() != 1) continue;
    const std::vector<StructuralProjectionToken>& tokens = streams.front().tokens;
    const StructuralOccurrenceGraph graph = build_occurrence_graph_from_grammar(tokens, compressed_grammar(*profile), {true, 2});
    EXPECT_NO_THROW(build_structural_positions(graph, static_cast<std::uint32_t>(tokens.size()))) << sample;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

TEST(StructureSamples, GaussianEliminationIsOneRepeatOfFan1Fan2) {
  const testing::TempDir dir;
  testing::AbsentSamples absent;
  const std::optional<NativeIr> profile = testing::anchored_sample(dir, "nsys/gaussian-elimination.sqlite", absent);
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const std::vector<StructuralProjectionToken> tokens = build_structural_projection(*profile);
  const StructuralOccurrenceGraph graph = build_occurrence_graph_from_grammar(tokens, compressed_grammar(*profile), {true, 2});
  ASSERT_EQ(graph.node_defs.size(), 4u);  // root, the loop, Fan1, Fan2
  const StructuralNodeDef& loop = graph.node_def(StructuralNodeDefId{1});
  EXPECT_EQ(loop.label, "Rep x4095");
  EXPECT_EQ(loop.origin, "grammar_state_repeat_body_macro_run");
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{2}).label, "Fan1");
  EXPECT_EQ(graph.node_def(StructuralNodeDefId{3}).label, "Fan2");
  EXPECT_EQ(graph.occurrence_count(StructuralNodeDefId{2}), 4095u);
  // 4095 iterations of Fan1 and Fan2 make 8190 tokens.
  const StructuralPositions positions = build_structural_positions(graph, 8190);
  ASSERT_EQ(positions.refinements.size(), 3u);  // root: the loop; the loop: Fan1, Fan2
  EXPECT_EQ(positions.refinements[2].slot_ordinal, 2u);
  // One member for the root's loop, one per Fan1 or Fan2 occurrence under the loop, and one
  // terminal member per token.
  EXPECT_EQ(positions.members.size(), 1u + 8190u + 8190u);
}

}  // namespace
}  // namespace quillmoth
