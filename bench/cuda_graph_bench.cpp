// The CUDA graph replay step of the Nsight Systems loader against the same
// load without it.
//
//   cuda_graph_bench [--launches N] [--nodes K] [google-benchmark flags]
//
// Generates an export of N graph launches (default 20000), alternating two
// graphs of K kernel nodes each (default 32) over two streams, with their
// graph node events; a second copy lacks the node events, so the loader
// skips the graph step there and reads the same kernel and runtime rows.
// The report ends with the two load times, their ratio and its target.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "support/cuda_graph_export.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWithGraphs = "load_with_graph_replay_units";
constexpr const char* kWithoutGraphs = "load_without_graph_node_events";
// Every kernel of the export is a graph node, so the graph step reads the
// kernel table a second time and writes a body member per kernel: it may
// cost as much as the rest of the load, not more.
constexpr double kTargetRatio = 2.0;

quillmoth::bench::CudaGraphExportShape& shape() {
  static quillmoth::bench::CudaGraphExportShape s;
  return s;
}

void write_export(const std::string& path, bool with_node_events) {
  quillmoth::bench::write_cuda_graph_export(path, shape(), with_node_events);
}

// The two generated exports, removed at exit.
class Exports {
 public:
  Exports() {
    with_ = folder_.fresh("with_node_events.sqlite");
    without_ = folder_.fresh("without_node_events.sqlite");
    write_export(with_, true);
    write_export(without_, false);
  }
  const std::string& with_node_events() const { return with_; }
  const std::string& without_node_events() const { return without_; }

 private:
  quillmoth::bench::ScratchFolder folder_;
  std::string with_;
  std::string without_;
};

const Exports& exports() {
  static const Exports e;
  return e;
}

void load(benchmark::State& state, bool with_node_events) {
  const std::string& path = with_node_events ? exports().with_node_events() : exports().without_node_events();
  std::size_t units = 0;
  for (auto _ : state) {
    quillmoth::NativeIr profile =
        quillmoth::load_cuda_nsys_profile(quillmoth::CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, false});
    units = profile.replay_units.size();
    benchmark::DoNotOptimize(units);
  }
  state.counters["replay_units"] = static_cast<double>(units);
}

// Compares the CPU time of the loading thread: steadier than wall time on a
// shared machine.
void print_ratio(const quillmoth::bench::RunTimeReporter& reporter) {
  const double with = reporter.milliseconds(kWithGraphs);
  const double without = reporter.milliseconds(kWithoutGraphs);
  if (with <= 0 || without <= 0) return;
  const double ratio = with / without;
  std::printf("%s / %s = %.3f ms / %.3f ms = %.2f (target <= %.2f: %s)\n", kWithGraphs, kWithoutGraphs, with,
              without, ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  quillmoth::bench::take_cuda_graph_shape_arguments(argc, argv, shape());
  benchmark::RegisterBenchmark(kWithGraphs, load, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kWithoutGraphs, load, false)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  exports();  // generated before the clock runs
  quillmoth::bench::RunTimeReporter reporter(quillmoth::bench::RunTimeReporter::Clock::cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  return 0;
}
