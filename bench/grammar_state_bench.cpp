// Grammar state and snapshot over a generated 2,000,000-token device stream
// (500 kernel names, one exact graph replay of 40 tokens in every 1,000
// tokens, four graph templates), beside the floor of any grammar build: one
// copy of the token rows into a node vector. The compressed-state snapshot
// shows that a snapshot costs what the live grammar holds, not what the token
// stream holds: its state keeps 2,000 live nodes over the same tokens, with
// per-token segments and a suffix-marker rule.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_snapshot.hpp"
#include "grammar/grammar_state.hpp"

namespace {

using quillmoth::NativeIr;

// With 2,000,000 tokens these shapes give one replay at the start of each 1,000-token block, 2,000
// replays in all, each of 40 tokens, each drawing its kernels from a pool of 500 names and using
// one of 4 templates in turn.
constexpr std::uint32_t kKernelNames = 500;
constexpr std::uint32_t kReplayEvery = 1000;
constexpr std::uint32_t kReplayLength = 40;
constexpr std::uint32_t kTemplates = 4;

// Token i gets anchor i and token row i, appended together. The replay units' first and last
// anchor ids are computed as i and i + 39, so they match the appended anchors only while the
// profile starts empty and each append returns the next id. Every replay unit points at the single
// candidate and region made here.
NativeIr generate_tokens(std::uint64_t count) {
  using namespace quillmoth;
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "/bench.db",
      .source_table = "TASK",
  });
  std::vector<SymbolId> kernels;
  for (std::uint32_t i = 0; i < kKernelNames; ++i) kernels.push_back(profile.symbols.intern("kernel_" + std::to_string(i)));
  std::vector<GraphTemplateId> templates;
  for (std::uint32_t i = 0; i < kTemplates; ++i) templates.push_back(profile.graph_templates.append(source, 0u, 1u));
  const ReplayCompositionCandidateId candidate = profile.replay_composition_candidates.append({
      .source_ref_id = source,
      .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
      .pattern_first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
      .segment_launch_count = 1u,
      .pattern_length = 1u,
      .full_repeat_count = 1u,
      .identity_policy = CompositionIdentityPolicy::captured_graph_instance,
      .order_policy = CompositionOrderPolicy::device_execution_order,
      .shape_policy = CompositionShapePolicy::single_graph,
      .boundary_policy = CompositionBoundaryPolicy::direct_observed_graph_launch,
  });
  const ReplayCompositionRegionId region = profile.replay_composition_regions.append({
      .candidate_id = candidate,
      .first_launch_occurrence_id = GraphLaunchOccurrenceId{0},
      .last_launch_occurrence_id = GraphLaunchOccurrenceId{0},
      .observed_launch_count = 1u,
      .expected_launch_count = 1u,
      .status = ReplayCompositionStatus::recognized_complete_pattern,
  });
  // Both tables end with exactly count rows, so reserving count avoids any regrowth during the
  // loop.
  profile.anchors.reserve(count);
  profile.tokens.reserve(count);
  std::uint64_t lcg = 12345;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = i % kReplayEvery;
    const std::uint64_t replay = i / kReplayEvery;
    // A replay is only placed in a complete 1,000-token block: with count 2,500, block 2 covers
    // tokens 2,000 to 2,999, (2 + 1) * 1000 = 3000 > 2500, so tokens 2,000 to 2,039 are drawn at
    // random.
    const bool in_replay = offset < kReplayLength && (replay + 1) * kReplayEvery <= count;
    // Templates rotate by replay number, so replays 0, 4, 8 and onward share template 0.
    const std::uint32_t graph = static_cast<std::uint32_t>(replay % kTemplates);
    // Outside a replay the anchor keeps a default-constructed ReplayUnitId.
    ReplayUnitId unit;
    // The first token of a replay appends both the unit and a no_cross protected interval over the
    // same 40 tokens and anchors.
    if (in_replay && offset == 0) {
      unit = profile.replay_units.append({
          .graph_template_id = templates[graph],
          .source_ref_id = source,
          .first_anchor_id = AnchorId{static_cast<std::uint32_t>(i)},
          .last_anchor_id = AnchorId{static_cast<std::uint32_t>(i + kReplayLength - 1)},
          .replay_composition_region_id = region,
      });
      profile.protected_intervals.append({
          .kind = ProtectedIntervalKind::graph_replay_unit,
          .boundary_policy = IntervalBoundaryPolicy::no_cross,
          .first_token_id = TokenId{static_cast<std::uint32_t>(i)},
          .last_token_id = TokenId{static_cast<std::uint32_t>(i + kReplayLength - 1)},
          .first_anchor_id = AnchorId{static_cast<std::uint32_t>(i)},
          .last_anchor_id = AnchorId{static_cast<std::uint32_t>(i + kReplayLength - 1)},
          .evidence_source_ref_id = source,
      });
    } else if (in_replay) {
      // Later replay tokens reuse the previous anchor's unit; anchor i - 1 was appended in the
      // previous pass and lies in the same replay because offset is above zero.
      unit = profile.anchors.at(AnchorId{static_cast<std::uint32_t>(i - 1)}).replay_unit_id;
    }
    // The generator advances on every token, replays included, so the random symbol at a position
    // never depends on where replays fall; unsigned arithmetic wraps modulo 2^64.
    lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
    AnchorRow anchor;
    anchor.replay_unit_id = unit;
    // Replay symbols depend only on template and offset, so every replay of a template repeats the
    // same 40 kernels: template 1, offset 3 gives (97 + 3) % 500 = 100, kernel_100. Other tokens
    // take the generator's high bits.
    anchor.symbol = in_replay ? kernels[(graph * 97 + offset) % kKernelNames] : kernels[(lcg >> 33) % kKernelNames];
    // Tokens start 1,000 ns apart and last 500 ns, so they never overlap.
    anchor.start_ns = static_cast<std::int64_t>(i) * 1000;
    anchor.end_ns = anchor.start_ns + 500;
    const AnchorId id = profile.anchors.append(anchor);
    profile.tokens.append({
        .anchor_id = id,
        .symbol = anchor.symbol,
        .sequence_index = static_cast<std::uint32_t>(i),
        .start_ns = anchor.start_ns,
        .end_ns = anchor.end_ns,
    });
  }
  return profile;
}

// Each size is generated once and kept for the whole run, so neither generation nor the copy
// baseline is charged to a timed iteration.
NativeIr& profile_of(std::uint64_t tokens) {
  static std::map<std::uint64_t, std::unique_ptr<NativeIr>> profiles;
  auto& slot = profiles[tokens];
  if (!slot) slot = std::make_unique<NativeIr>(generate_tokens(tokens));
  return *slot;
}

template <class Body>
double milliseconds_of(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One copy of the token rows into grammar nodes, measured once per size.
double token_copy_ms(std::uint64_t tokens) {
  static std::map<std::uint64_t, double> measured;
  if (const auto it = measured.find(tokens); it != measured.end()) return it->second;
  const NativeIr& profile = profile_of(tokens);
  // The baseline is the fastest of three rounds; round 0 seeds best, and later rounds keep the
  // minimum.
  double best = 0.0;
  for (int round = 0; round < 3; ++round) {
    const double ms = milliseconds_of([&] {
      std::vector<quillmoth::GrammarNode> nodes;
      nodes.reserve(profile.tokens.size());
      for (const quillmoth::TokenRow& row : profile.tokens) {
        quillmoth::GrammarNode node;
        node.symbol = row.symbol;
        node.source_begin = row.sequence_index;
        node.source_end = row.sequence_index + 1u;
        node.start_ns = row.start_ns;
        node.end_ns = row.end_ns;
        nodes.push_back(node);
      }
      // Keeps the filled vector from being optimised away.
      benchmark::DoNotOptimize(nodes.data());
    });
    best = round == 0 ? ms : std::min(best, ms);
  }
  return measured[tokens] = best;
}

// Each iteration reports its own wall time through SetIterationTime, in seconds, because the
// benchmarks use manual time. ratio_to_copy divides the mean iteration by the copy baseline;
// target_ratio_max is only recorded beside it and nothing here checks it.
template <class Body>
void run_timed(benchmark::State& state, double target_ratio, Body body) {
  const auto tokens = static_cast<std::uint64_t>(state.range(0));
  const double baseline = token_copy_ms(tokens);
  double total_ms = 0.0;
  for (auto _ : state) {
    const double ms = milliseconds_of([&] { body(profile_of(tokens)); });
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
  }
  const double per_iteration = total_ms / static_cast<double>(state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["ms"] = per_iteration;
  state.counters["token_copy_ms"] = baseline;
  state.counters["ratio_to_copy"] = per_iteration / baseline;
  state.counters["target_ratio_max"] = target_ratio;
}

// All three benchmarks start from these options, so the fresh and compressed snapshots are built
// with the same chunk size and worker count.
quillmoth::GrammarStateOptions bench_options() {
  quillmoth::GrammarStateOptions options;
  options.target_nodes_per_chunk = 4096;
  options.worker_count = 4;
  return options;
}

void BM_BuildGrammarState(benchmark::State& state) {
  run_timed(state, 8.0, [](const NativeIr& profile) {
    const quillmoth::GrammarState built = quillmoth::build_grammar_state(profile, bench_options());
    benchmark::DoNotOptimize(built.live_node_count);
  });
}

void BM_SnapshotFreshState(benchmark::State& state) {
  // The build happens before run_timed, so only build_grammar_snapshot is timed.
  const quillmoth::GrammarState built =
      quillmoth::build_grammar_state(profile_of(static_cast<std::uint64_t>(state.range(0))), bench_options());
  run_timed(state, 4.0, [&](const NativeIr&) {
    const quillmoth::GrammarSnapshot snapshot = quillmoth::build_grammar_snapshot(built);
    benchmark::DoNotOptimize(snapshot.nodes.data());
  });
}

// A state whose live grammar was compressed to 2,000 nodes, each covering
// an equal stretch of the tokens.
quillmoth::GrammarState compressed_state(const NativeIr& profile) {
  quillmoth::GrammarStateOptions options = bench_options();
  options.token_identities.reserve(profile.tokens.size());
  for (std::size_t i = 0; i < profile.tokens.size(); ++i) {
    // Ten thousand consecutive tokens share one identity: 2,000,000 tokens give step-0 to
    // step-199.
    options.token_identities.push_back("step-" + std::to_string(i / 10000));
  }
  options.match_rules.suffix_markers = {{"sync", "kernel_7"}};
  quillmoth::GrammarState state = quillmoth::build_grammar_state(profile, options);
  constexpr std::uint64_t kLive = 2000;
  const std::uint64_t tokens = profile.tokens.size();
  // resize keeps the first 2,000 built nodes, or adds default nodes if fewer were built, and the
  // loop overwrites only their source ranges.
  state.nodes.resize(kLive);
  for (std::uint64_t i = 0; i < kLive; ++i) {
    quillmoth::GrammarNode& node = state.nodes[i];
    // The product is taken in 64 bits before dividing. With 2,000,000 tokens node 5 covers 5,000
    // to 6,000. Each end equals the next begin, so the ranges tile every token.
    node.source_begin = static_cast<std::uint32_t>(i * tokens / kLive);
    node.source_end = static_cast<std::uint32_t>((i + 1) * tokens / kLive);
  }
  state.live_node_count = kLive;
  state.generation = 1;
  // Chunks are rebuilt after the node table is replaced, so they follow the 2,000 nodes rather
  // than the nodes of the build.
  quillmoth::rebuild_grammar_chunks(state, 1);
  return state;
}

void BM_SnapshotCompressedState(benchmark::State& state) {
  const quillmoth::GrammarState compressed =
      compressed_state(profile_of(static_cast<std::uint64_t>(state.range(0))));
  // The target here is one hundredth of a single token copy, so the snapshot must scale with the
  // 2,000 live nodes and not with the stream.
  run_timed(state, 0.01, [&](const NativeIr&) {
    const quillmoth::GrammarSnapshot snapshot = quillmoth::build_grammar_snapshot(compressed);
    benchmark::DoNotOptimize(snapshot.nodes.data());
  });
}

// Each benchmark runs at 2,000,000 tokens and reports the time set by run_timed in milliseconds.
BENCHMARK(BM_BuildGrammarState)->Arg(2'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotFreshState)->Arg(2'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotCompressedState)->Arg(2'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
