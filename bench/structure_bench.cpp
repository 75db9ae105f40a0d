// Structural projection and the graphs built on it, over a generated device
// stream of 1,000,000 anchored kernels with 1,000,000 auxiliary events in the
// gaps between them (copies, waits, collectives) and one event that spans the
// whole run, as a profiler's session-long marker does. The baseline is the
// floor of the projection's gap search: one sort of the device's events by
// (start, end, id). The long event must cost nothing: every gap that follows
// it would rescan all earlier events under a search bounded by a running
// maximum of ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "structure/graph_from_tokens.hpp"
#include "structure/structural_positions.hpp"
#include "structure/structural_projection.hpp"
#include "support/run_time_reporter.hpp"

namespace {

using quillmoth::NativeIr;

// A pool of 200 interned kernel names, so the projection meets the same symbols again and again
// across the run.
constexpr std::uint32_t kKernelNames = 200;
// The size every registered benchmark runs at; milliseconds_of relies on this same value to find
// each run's name in the reporter.
constexpr std::int64_t kKernels = 1'000'000;

// Builds the kernel stream on stream 0: `kernels` kernels, 1000 ns apart and 600 ns long, each
// with a task, an exec anchor and a token. It also builds one auxiliary event per kernel on stream
// 2, spanning start+550 to start+900, so it overlaps the kernel's last 50 ns and fills most of the
// following gap. For example, i = 3 gives a kernel from 3000 to 3600 and an auxiliary event from
// 3550 to 3900.
NativeIr generate_profile(std::uint64_t kernels) {
  using namespace quillmoth;
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "/bench.sqlite",
      .source_table = "KERNEL",
  });
  std::vector<SymbolId> names;
  for (std::uint32_t i = 0; i < kKernelNames; ++i) names.push_back(profile.symbols.intern("kernel_" + std::to_string(i)));
  const SymbolId copy = profile.symbols.intern("memcpy");
  const SymbolId wait = profile.symbols.intern("cudaStreamWaitEvent");
  const SymbolId allreduce = profile.symbols.intern("ncclAllReduce");
  // The session-long event sits on stream 1 with its start left unset and its end at kernels *
  // 1000, the end of the last kernel's slot. It is appended before every other event, so it comes
  // first by id.
  profile.trace_events.append({
      .source_ref_id = source,
      .stream_id = 1u,
      .end_ns = static_cast<std::int64_t>(kernels) * 1000,
      .raw_name = copy,
  });
  std::uint64_t lcg = 7;
  for (std::uint64_t i = 0; i < kernels; ++i) {
    // One linear congruential step per kernel. Its top 4 bits (0..15) shift the name index away
    // from the plain i * 7 cycle, and bits from 33 up, taken mod 3, pick the auxiliary kind: 0 is
    // a copy, 1 a wait, 2 an all-reduce.
    lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
    const auto start = static_cast<std::int64_t>(i) * 1000;
    const TraceEventId kernel = profile.trace_events.append({
        .source_ref_id = source,
        .source_row_id = static_cast<std::int64_t>(i),
        .stream_id = 0u,
        .start_ns = start,
        .end_ns = start + 600,
        .raw_name = names[(i * 7 + (lcg >> 60)) % kKernelNames],
    });
    profile.tasks.append({.source_ref_id = source, .trace_event_id = kernel, .task_id = static_cast<std::int64_t>(i)});
    const std::uint64_t kind = (lcg >> 33) % 3;
    const TraceEventId aux = profile.trace_events.append({
        .source_ref_id = source,
        .source_row_id = static_cast<std::int64_t>(i),
        .stream_id = 2u,
        .start_ns = start + 550,
        .end_ns = start + 900,
        .raw_name = kind == 0 ? copy : kind == 1 ? wait : allreduce,
    });
    // Only all-reduce auxiliaries are recorded as communication ops; copies and waits stay plain
    // trace events.
    if (kind == 2) profile.communication_ops.append({.source_ref_id = source, .trace_event_id = aux});
    AnchorRow anchor;
    anchor.trace_event_id = kernel;
    anchor.anchor_kind = FlatAnchorKind::exec;
    // The anchor, and through it the token, takes the kernel event's own symbol, so tokens name
    // exactly what the events carry.
    anchor.symbol = profile.trace_events.at(kernel).raw_name;
    anchor.start_ns = start;
    anchor.end_ns = start + 600;
    const AnchorId id = profile.anchors.append(anchor);
    // The sequence index is the kernel's position i; it fits in 32 bits for the million kernels
    // used here.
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

// Generates each size once and caches it in a function-local map, so generation stays outside
// every timed loop. The unique_ptr keeps each profile's address fixed while the map grows, which
// keeps returned references valid.
const NativeIr& profile_of(std::uint64_t kernels) {
  static std::map<std::uint64_t, std::unique_ptr<NativeIr>> profiles;
  auto& slot = profiles[kernels];
  if (!slot) slot = std::make_unique<NativeIr>(generate_profile(kernels));
  return *slot;
}

void BM_SortDeviceEvents(benchmark::State& state) {
  const NativeIr& profile = profile_of(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    // The vector is rebuilt on each iteration, so both the copy and the sort are timed. Tuples
    // order by start, then end, then id, and the vector holds every event on all three streams.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::uint32_t>> events;
    events.reserve(profile.trace_events.size());
    for (const quillmoth::TraceEventRow& row : profile.trace_events) events.emplace_back(row.start_ns, row.end_ns, row.id.value);
    std::sort(events.begin(), events.end());
    benchmark::DoNotOptimize(events.data());
  }
}

void BM_StructuralProjection(benchmark::State& state) {
  const NativeIr& profile = profile_of(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    const auto tokens = quillmoth::build_structural_projection(profile);
    benchmark::DoNotOptimize(tokens.data());
  }
}

void BM_FlatGraphAndPositions(benchmark::State& state) {
  // The projection is built once before the loop, so only the graph and the positions are timed.
  const auto tokens = quillmoth::build_structural_projection(profile_of(static_cast<std::uint64_t>(state.range(0))));
  for (auto _ : state) {
    const quillmoth::StructuralOccurrenceGraph graph = quillmoth::build_occurrence_graph_from_tokens(tokens, {true, 2});
    const quillmoth::StructuralPositions positions =
        quillmoth::build_structural_positions(graph, static_cast<std::uint32_t>(tokens.size()));
    benchmark::DoNotOptimize(positions.members.data());
  }
}

// Arg hands kKernels to each benchmark as state.range(0), and the reporter names the run after it.
BENCHMARK(BM_SortDeviceEvents)->Arg(kKernels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructuralProjection)->Arg(kKernels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatGraphAndPositions)->Arg(kKernels)->Unit(benchmark::kMillisecond);

// The reporter keeps each run under its name and argument ("BM_SortDeviceEvents/1000000").
double milliseconds_of(const quillmoth::bench::RunTimeReporter& reporter, const char* name) {
  return reporter.milliseconds(std::string(name) + "/" + std::to_string(kKernels));
}

}  // namespace

int main(int argc, char** argv) {
  // Strips Google Benchmark flags such as filters from argc/argv before the runs.
  benchmark::Initialize(&argc, argv);
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double sort_ms = milliseconds_of(reporter, "BM_SortDeviceEvents");
  // When the sort reports no positive time, for example because a filter skipped it, the program
  // exits without ratios rather than dividing by it.
  if (sort_ms <= 0.0) return 0;
  // Both targets compare against the same sort time, taken from the same process run.
  std::printf("projection / event sort: %.2f (target at most 8)\n",
              milliseconds_of(reporter, "BM_StructuralProjection") / sort_ms);
  std::printf("flat graph and Positions / event sort: %.2f (target at most 8)\n",
              milliseconds_of(reporter, "BM_FlatGraphAndPositions") / sort_ms);
  return 0;
}
