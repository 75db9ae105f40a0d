// grammar_engine_bench [--max-tokens N] [Google Benchmark flags]
//
// The grammar engine over generated device token streams of 10^4 to 10^7
// tokens (up to --max-tokens), in two shapes of real runs:
//  - layered_model: a model of 24 layers of 8 kernels, forward and backward,
//    repeated step after step, with three collectives and two optimiser
//    kernels per step and one noise token (of 100 names) in about every 200;
//  - nested_loop: an outer loop whose i-th pass runs a 3-kernel body i times.
// The engine runs with full_discovery_cap above every size and max_rounds
// 1,000,000, so pair discovery is timed too and every run ends with "done".
// Printed per size: the engine's time per token, its ratio to the 10^4
// figure of the same shape (target <= 2) and to the reference of a plain
// linear pair compressor, 0.25 us per token (target <= 3); one pass that
// counts the adjacent pairs in a hash map, as the floor of pair discovery;
// the time to build the state beside the engine's (target <= 1); the peak
// heap bytes per token of building the state and running the engine beyond
// the token table (target <= 56); the time to allocate and
// first touch as many bytes as the engine's own peak, measured in the same
// run (fresh pages dominate large runs on machines where a page fault is
// slow); and rounds, macros, stop.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"

// Heap bytes in use and their peak, counted by the global allocation
// functions of this program.
namespace {
std::atomic<std::int64_t> g_heap_bytes{0};
std::atomic<std::int64_t> g_heap_peak{0};

void* counted_allocation(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  const std::int64_t now = g_heap_bytes += static_cast<std::int64_t>(malloc_usable_size(pointer));
  std::int64_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return pointer;
}

void counted_release(void* pointer) {
  if (pointer == nullptr) return;
  g_heap_bytes -= static_cast<std::int64_t>(malloc_usable_size(pointer));
  std::free(pointer);
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

namespace {

using quillmoth::NativeIr;
using quillmoth::SymbolId;

constexpr std::uint64_t kMaxRounds = 1000000;
constexpr double kReferenceMicrosPerToken = 0.25;

std::uint64_t g_max_tokens = 10000000;

// Appends tokens of interned kernel names, one microsecond each.
class TokenWriter {
 public:
  TokenWriter(NativeIr& profile, std::uint64_t count) : profile_(profile), count_(count) {
    profile_.tokens.reserve(count);
  }
  bool full() const { return profile_.tokens.size() >= count_; }
  void add(SymbolId symbol) {
    if (full()) return;
    const auto index = static_cast<std::uint32_t>(profile_.tokens.size());
    const std::int64_t start = std::int64_t{index} * 1000;
    profile_.tokens.append({
        .anchor_id = quillmoth::AnchorId{},
        .symbol = symbol,
        .sequence_index = index,
        .host_runtime_call_id = quillmoth::RuntimeCallId{},
        .start_ns = start,
        .end_ns = start + 800,
    });
  }

 private:
  NativeIr& profile_;
  std::uint64_t count_;
};

std::vector<SymbolId> intern_names(NativeIr& profile, const std::string& prefix, int count) {
  std::vector<SymbolId> symbols;
  for (int i = 0; i < count; ++i) symbols.push_back(profile.symbols.intern(prefix + std::to_string(i)));
  return symbols;
}

NativeIr layered_model(std::uint64_t count) {
  NativeIr profile;
  const std::vector<SymbolId> forward = intern_names(profile, "fwd_kernel_", 8);
  const std::vector<SymbolId> backward = intern_names(profile, "bwd_kernel_", 8);
  const std::vector<SymbolId> step_ends = intern_names(profile, "step_", 4);  // embed, head, loss, optimiser
  const std::vector<SymbolId> collectives = intern_names(profile, "hcom_allreduce_", 3);
  const std::vector<SymbolId> noise = intern_names(profile, "noise_", 100);
  TokenWriter writer(profile, count);
  std::uint64_t lcg = 88172645463325252ull;
  const auto add = [&](SymbolId symbol) {
    writer.add(symbol);
    lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
    if ((lcg >> 33) % 200 == 0) writer.add(noise[(lcg >> 40) % noise.size()]);
  };
  while (!writer.full()) {
    add(step_ends[0]);
    for (int layer = 0; layer < 24; ++layer) {
      for (const SymbolId kernel : forward) add(kernel);
    }
    add(step_ends[1]);
    add(step_ends[2]);
    for (int layer = 0; layer < 24; ++layer) {
      for (const SymbolId kernel : backward) add(kernel);
    }
    for (const SymbolId collective : collectives) add(collective);
    add(step_ends[3]);
    add(step_ends[3]);
  }
  return profile;
}

NativeIr nested_loop(std::uint64_t count) {
  NativeIr profile;
  const std::vector<SymbolId> body = intern_names(profile, "inner_kernel_", 3);
  const SymbolId load = profile.symbols.intern("outer_load");
  const SymbolId store = profile.symbols.intern("outer_store");
  TokenWriter writer(profile, count);
  for (std::uint64_t pass = 1; !writer.full(); ++pass) {
    writer.add(load);
    for (std::uint64_t i = 0; i < pass; ++i) {
      for (const SymbolId kernel : body) writer.add(kernel);
    }
    writer.add(store);
  }
  return profile;
}

struct Figures {
  double engine_ms = 0.0;
  double state_ms = 0.0;
  double pair_pass_ms = 0.0;
  double first_touch_ms = 0.0;
  std::int64_t peak_bytes = 0;         // building the state and running the engine
  std::int64_t state_bytes = 0;        // the built state
  std::int64_t engine_peak_bytes = 0;  // the engine beyond the state it was given
  std::uint64_t rounds = 0;
  std::uint64_t macros = 0;
  std::uint64_t live_nodes = 0;
  std::string stop;
};

std::map<std::string, std::map<std::uint64_t, Figures>> g_figures;

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The floor of pair discovery: one pass counting adjacent symbol pairs.
double pair_pass_ms(const NativeIr& profile) {
  const auto start = std::chrono::steady_clock::now();
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  for (std::size_t i = 1; i < profile.tokens.size(); ++i) {
    const quillmoth::TokenRow& a = profile.tokens.at(quillmoth::TokenId{static_cast<std::uint32_t>(i - 1)});
    const quillmoth::TokenRow& b = profile.tokens.at(quillmoth::TokenId{static_cast<std::uint32_t>(i)});
    counts[(std::uint64_t{a.symbol.value} << 32) | b.symbol.value] += 1;
  }
  benchmark::DoNotOptimize(counts.size());
  return milliseconds_since(start);
}

// Allocating and writing `bytes` once: what the engine's own memory costs
// before any work is done in it.
double first_touch_ms(std::int64_t bytes) {
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1));
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);
  benchmark::DoNotOptimize(block.get());
  block.reset();
  return milliseconds_since(start);
}

void run_engine(benchmark::State& state, const std::string& shape, NativeIr (*generate)(std::uint64_t)) {
  const auto tokens = static_cast<std::uint64_t>(state.range(0));
  const NativeIr profile = generate(tokens);
  quillmoth::GrammarStateOptions options;
  options.target_nodes_per_chunk = 4096;
  options.full_discovery_cap = tokens + 1;
  const quillmoth::GrammarEngineLimits limits{tokens + 1, kMaxRounds};
  Figures figures;
  figures.pair_pass_ms = pair_pass_ms(profile);
  figures.engine_ms = -1.0;
  for (auto _ : state) {
    const std::int64_t before = g_heap_bytes.load();
    g_heap_peak = before;
    auto start = std::chrono::steady_clock::now();
    quillmoth::GrammarState grammar = quillmoth::build_grammar_state(profile, options);
    const double state_ms = milliseconds_since(start);
    if (figures.state_ms <= 0 || state_ms < figures.state_ms) figures.state_ms = state_ms;
    const std::int64_t with_state = g_heap_bytes.load();
    const std::int64_t state_peak = g_heap_peak.load() - before;
    g_heap_peak = with_state;
    start = std::chrono::steady_clock::now();
    const quillmoth::GrammarEngineResult result = quillmoth::run_grammar_engine(grammar, limits);
    const double engine_ms = milliseconds_since(start);
    state.SetIterationTime(engine_ms / 1000.0);
    if (figures.engine_ms < 0 || engine_ms < figures.engine_ms) figures.engine_ms = engine_ms;
    figures.engine_peak_bytes = g_heap_peak.load() - with_state;
    figures.state_bytes = with_state - before;
    figures.peak_bytes = std::max(state_peak, g_heap_peak.load() - before);
    figures.rounds = result.steps.size();
    figures.macros = grammar.macro_defs->size();
    figures.live_nodes = grammar.live_node_count;
    figures.stop = std::string(quillmoth::grammar_stop_reason_name(result.stop_reason));
  }
  figures.first_touch_ms = first_touch_ms(figures.engine_peak_bytes);
  state.counters["us_per_token"] = figures.engine_ms * 1000.0 / static_cast<double>(tokens);
  state.counters["rounds"] = static_cast<double>(figures.rounds);
  g_figures[shape][tokens] = figures;
}

void BM_LayeredModel(benchmark::State& state) { run_engine(state, "layered_model", layered_model); }
void BM_NestedLoop(benchmark::State& state) { run_engine(state, "nested_loop", nested_loop); }

void print_figures() {
  std::printf("max_rounds=%llu full_discovery_cap=tokens+1\n", static_cast<unsigned long long>(kMaxRounds));
  for (const auto& [shape, sizes] : g_figures) {
    const auto smallest = sizes.begin();
    const double base_us = smallest->second.engine_ms * 1000.0 / static_cast<double>(smallest->first);
    for (const auto& [tokens, f] : sizes) {
      const double us = f.engine_ms * 1000.0 / static_cast<double>(tokens);
      std::printf(
          "%s tokens=%llu engine_us_per_token=%.3f ratio_to_%llu=%.2f (target <= 2) ratio_to_0.25us=%.2f (target <= 3)"
          " state_us_per_token=%.3f state_to_engine=%.2f (target <= 1) pair_pass_us_per_token=%.3f"
          " engine_to_pair_pass=%.1f peak_bytes_per_token=%.1f (target <= 56) state_bytes_per_token=%.1f"
          " engine_peak_bytes_per_token=%.1f first_touch_us_per_token=%.3f rounds=%llu macros=%llu live_nodes=%llu"
          " stop=%s\n",
          shape.c_str(), static_cast<unsigned long long>(tokens), us,
          static_cast<unsigned long long>(smallest->first), us / base_us, us / kReferenceMicrosPerToken,
          f.state_ms * 1000.0 / static_cast<double>(tokens), f.state_ms / f.engine_ms,
          f.pair_pass_ms * 1000.0 / static_cast<double>(tokens),
          f.engine_ms / f.pair_pass_ms, static_cast<double>(f.peak_bytes) / static_cast<double>(tokens),
          static_cast<double>(f.state_bytes) / static_cast<double>(tokens),
          static_cast<double>(f.engine_peak_bytes) / static_cast<double>(tokens),
          f.first_touch_ms * 1000.0 / static_cast<double>(tokens),
          static_cast<unsigned long long>(f.rounds), static_cast<unsigned long long>(f.macros),
          static_cast<unsigned long long>(f.live_nodes), f.stop.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--max-tokens" && i + 1 < argc) {
      g_max_tokens = std::stoull(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  struct Shape {
    const char* name;
    void (*body)(benchmark::State&);
  };
  for (const Shape& shape : {Shape{"layered_model", BM_LayeredModel}, Shape{"nested_loop", BM_NestedLoop}}) {
    for (std::uint64_t tokens = 10000; tokens <= g_max_tokens; tokens *= 10) {
      // Small sizes repeat and their best run counts; 10^6 and up run once.
      const auto iterations = static_cast<benchmark::IterationCount>(tokens >= 1000000 ? 1 : 1000000 / tokens / 5);
      benchmark::RegisterBenchmark(shape.name, shape.body)
          ->Arg(static_cast<std::int64_t>(tokens))
          ->ArgName("tokens")
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  return 0;
}
