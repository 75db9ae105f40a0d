// anchor_rows_bench [--tasks N] [--db PATH] [Google Benchmark flags]
//
// On a synthetic Ascend database (2,000,000 tasks unless told otherwise,
// written to a temporary folder first; --db loads an existing one), loaded
// with 4 threads and anchored under the program's rule set, times the stages
// that follow the anchors: cost attribution, the attributed anchor windows,
// the cost breakdown, and building the event, anchor and symbol
// normalisation rows. The row lists make each row when it is read, so every
// row stage is timed building its list and reading each row once, as a
// writer does. Prints each as a ratio to the 4-thread load measured in the
// same run, with their sum beside the target, and the resident memory the
// row lists hold per trace event, measured in a child process. The generated
// profile has no auxiliary work the default ruleset attributes, so the
// windows are also timed without a mask, where every HCCL task event and
// communication event is linked.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/cost_attribution.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "support/anchor_stage_inputs.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/run_time_reporter.hpp"

namespace {

constexpr std::uint64_t kLoadThreads = 4;

std::string g_db_path;

quillmoth::NativeIr load() { return quillmoth::bench::load_ascend_database(g_db_path, kLoadThreads); }

const quillmoth::RulePolicySet& run_rule_set() { return quillmoth::bench::program_rule_set(); }

// One loaded and anchored profile that the stage benchmarks read.
struct Anchored {
  quillmoth::NativeIr profile;
  quillmoth::FlatAnchorBuildSummary summary;
};

Anchored anchored() {
  Anchored a{load(), {}};
  quillmoth::RulePolicySet rules = run_rule_set();
  a.summary = quillmoth::build_flat_anchors(a.profile, rules);
  return a;
}

std::unique_ptr<Anchored> g_anchored;

// Reads every row of a list once, as a writer binding it would.
template <class List>
std::size_t read_every_row(const List& rows) {
  std::size_t bytes = 0;
  for (const auto& row : rows) {
    benchmark::DoNotOptimize(row);
    bytes += sizeof row;
  }
  return bytes;
}

void BM_AscendLoad(benchmark::State& state) {
  for (auto _ : state) {
    quillmoth::NativeIr profile = load();
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void BM_AttributeCost(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::CostAttributionMask mask =
        quillmoth::attribute_cost(g_anchored->profile, run_rule_set(), &g_anchored->summary.task_classifications);
    benchmark::DoNotOptimize(mask.flags().data());
  }
}

void BM_AttributeCostClassifyingAgain(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::CostAttributionMask mask = quillmoth::attribute_cost(g_anchored->profile, run_rule_set());
    benchmark::DoNotOptimize(mask.flags().data());
  }
}

const quillmoth::CostAttributionMask& mask() {
  static const quillmoth::CostAttributionMask computed =
      quillmoth::attribute_cost(g_anchored->profile, run_rule_set(), &g_anchored->summary.task_classifications);
  return computed;
}

void BM_AnchorWindows(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::AnchorWindows windows = quillmoth::assign_anchor_windows(g_anchored->profile, 0, &mask());
    benchmark::DoNotOptimize(windows.aux_links.data());
  }
}

void BM_AnchorWindowsWithoutMask(benchmark::State& state) {
  std::uint64_t links = 0;
  for (auto _ : state) {
    const quillmoth::AnchorWindows windows = quillmoth::build_anchor_windows(g_anchored->profile, 0);
    links = windows.aux_links.size();
  }
  state.counters["links"] = static_cast<double>(links);
}

void BM_CostBreakdown(benchmark::State& state) {
  const quillmoth::AnchorWindows windows = quillmoth::assign_anchor_windows(g_anchored->profile, 0, &mask());
  for (auto _ : state) {
    const auto rows = quillmoth::build_anchor_cost_breakdown(g_anchored->profile, windows);
    benchmark::DoNotOptimize(read_every_row(rows));
  }
}

void BM_TimelineEventRows(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::TimelineEventRows rows = quillmoth::build_timeline_event_rows(g_anchored->profile, 0);
    benchmark::DoNotOptimize(read_every_row(rows.events) + read_every_row(rows.sources));
  }
}

void BM_SidecarAnchorRows(benchmark::State& state) {
  for (auto _ : state) {
    const auto rows = quillmoth::build_sidecar_anchor_rows(g_anchored->profile, 0);
    benchmark::DoNotOptimize(read_every_row(rows));
  }
}

void BM_SymbolNormalizationRows(benchmark::State& state) {
  for (auto _ : state) {
    const quillmoth::SymbolNormalizationRows rows = quillmoth::build_anchor_symbol_normalizations(g_anchored->profile, 0);
    benchmark::DoNotOptimize(read_every_row(rows.anchors) + rows.rules.size());
  }
}

struct RowMemory {
  std::uint64_t events = 0;
  std::uint64_t retained_bytes = 0;  // resident with every row list alive, beyond the anchored profile
  std::uint64_t peak_bytes = 0;      // peak while building them, beyond the anchored profile
};

// Resident memory of all the rows of one profile held together, as the
// pipeline holds a stage's rows until its writer has run.
RowMemory measure_row_memory() {
  const std::vector<std::uint64_t> figures = quillmoth::bench::measure_in_child(3, [] {
    const Anchored a = anchored();
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    const quillmoth::AnchorWindows windows =
        quillmoth::build_attributed_anchor_windows(a.profile, run_rule_set(), 0, &a.summary.task_classifications);
    const auto breakdown = quillmoth::build_anchor_cost_breakdown(a.profile, windows);
    const quillmoth::TimelineEventRows events = quillmoth::build_timeline_event_rows(a.profile, 0);
    const auto anchors = quillmoth::build_sidecar_anchor_rows(a.profile, 0);
    const quillmoth::SymbolNormalizationRows symbols = quillmoth::build_anchor_symbol_normalizations(a.profile, 0);
    const std::uint64_t peak = quillmoth::bench::peak_resident_bytes();
    malloc_trim(0);
    const std::uint64_t after = quillmoth::bench::resident_bytes();
    benchmark::DoNotOptimize(breakdown.size() + anchors.size() + symbols.anchors.size());
    const auto positive = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 1; };
    return std::vector<std::uint64_t>{events.events.size(), positive(after, before), positive(peak, before)};
  });
  return RowMemory{figures[0], figures[1], figures[2]};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchDatabase database(argc, argv, 2000000);
    g_db_path = database.path();
    run_rule_set();
    const RowMemory memory = measure_row_memory();
    g_anchored = std::make_unique<Anchored>(anchored());

    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    };
    add("ascend_load_threads_4", BM_AscendLoad);
    add("attribute_cost", BM_AttributeCost);
    add("attribute_cost_classifying_again", BM_AttributeCostClassifyingAgain);
    add("anchor_windows", BM_AnchorWindows);
    add("anchor_windows_without_mask", BM_AnchorWindowsWithoutMask);
    add("cost_breakdown", BM_CostBreakdown);
    add("timeline_event_rows", BM_TimelineEventRows);
    add("sidecar_anchor_rows", BM_SidecarAnchorRows);
    add("symbol_normalization_rows", BM_SymbolNormalizationRows);
    quillmoth::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ms = [&reporter](const char* name) { return reporter.milliseconds(name); };
    const double load_ms = ms("ascend_load_threads_4");
    const double rows_ms = ms("timeline_event_rows") + ms("sidecar_anchor_rows") + ms("symbol_normalization_rows");
    const double total_ms = ms("attribute_cost") + ms("anchor_windows") + ms("cost_breakdown") + rows_ms;
    const auto ratio = [load_ms](double stage_ms) { return stage_ms / load_ms; };
    std::printf("events=%llu anchors=%zu\n", static_cast<unsigned long long>(memory.events),
                g_anchored->profile.anchors.size());
    std::printf("load_threads_4_ms=%.1f\n", load_ms);
    std::printf("attribute_cost_ms=%.1f ratio_to_load=%.3f (classifying again: %.3f)\n", ms("attribute_cost"),
                ratio(ms("attribute_cost")), ratio(ms("attribute_cost_classifying_again")));
    std::printf("anchor_windows_ms=%.1f ratio_to_load=%.3f (without a mask: %.3f)\n", ms("anchor_windows"),
                ratio(ms("anchor_windows")), ratio(ms("anchor_windows_without_mask")));
    std::printf("cost_breakdown_ms=%.1f ratio_to_load=%.3f\n", ms("cost_breakdown"), ratio(ms("cost_breakdown")));
    std::printf("row_building_ms=%.1f ratio_to_load=%.3f (events %.3f, anchors %.3f, symbol normalisation %.3f)\n",
                rows_ms, ratio(rows_ms), ratio(ms("timeline_event_rows")), ratio(ms("sidecar_anchor_rows")),
                ratio(ms("symbol_normalization_rows")));
    std::printf("all_stages_ratio_to_load=%.3f (target <= 1)\n", ratio(total_ms));
    const auto per_event = [&memory](std::uint64_t bytes) {
      return static_cast<double>(bytes) / static_cast<double>(memory.events);
    };
    std::printf("rows_rss_bytes_per_event=%.1f peak_during_build=%.1f\n", per_event(memory.retained_bytes),
                per_event(memory.peak_bytes));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
