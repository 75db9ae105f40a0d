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
#include "support/bench_database.hpp"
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

struct Shape {
  long launches = 20000;
  long nodes = 32;
};

Shape& shape() {
  static Shape s;
  return s;
}

using quillmoth::bench::Database;
using quillmoth::bench::Insert;

// Process 100 of VM 1 launches from thread 101.
constexpr std::int64_t kGlobalTid = (std::int64_t{1} << 48) | (std::int64_t{100} << 24) | 101;
constexpr std::int64_t kGlobalPid = (std::int64_t{1} << 48) | (std::int64_t{100} << 24);

void write_export(const std::string& path, bool with_node_events) {
  Database db(path);
  db.exec(
      "PRAGMA journal_mode=OFF; BEGIN;"
      "CREATE TABLE StringIds (id INTEGER PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO StringIds VALUES (1, 'cudaGraphLaunch_v10000'), (2, 'gemm_kernel'), (3, 'softmax_kernel'),"
      " (4, 'rmsnorm_kernel');"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (start INTEGER NOT NULL, end INTEGER NOT NULL, globalTid INTEGER,"
      " correlationId INTEGER, nameId INTEGER);"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start INTEGER NOT NULL, end INTEGER NOT NULL,"
      " deviceId INTEGER NOT NULL, contextId INTEGER NOT NULL, streamId INTEGER NOT NULL, correlationId INTEGER,"
      " globalPid INTEGER, shortName INTEGER, graphNodeId INTEGER);"
      "CREATE TABLE CUDA_GRAPH_NODE_EVENTS (graphNodeId INTEGER, originalGraphNodeId INTEGER);");
  {
    Insert runtime(db, "INSERT INTO CUPTI_ACTIVITY_KIND_RUNTIME VALUES (?, ?, ?, ?, ?)");
    Insert kernel(db, "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert node(db, "INSERT INTO CUDA_GRAPH_NODE_EVENTS VALUES (?, ?)");
    const Shape& s = shape();
    std::int64_t time = 1000;
    for (long launch = 0; launch < s.launches; ++launch) {
      const std::int64_t correlation = launch + 1;
      const std::int64_t graph = launch % 2;
      runtime.row({time, time + 10, kGlobalTid, correlation, 1});
      for (long k = 0; k < s.nodes; ++k) {
        const std::int64_t start = time + 20 + 10 * k;
        kernel.row({start, start + 8, 0, 1, 7 + (k % 2), correlation, kGlobalPid, 2 + (k + graph) % 3,
                    graph * 1000 + k});
      }
      time += 20 + 10 * s.nodes + 100;
    }
    if (with_node_events) {
      for (std::int64_t graph = 0; graph < 2; ++graph) {
        for (long k = 0; k < s.nodes; ++k) node.row({graph * 1000 + k, graph * 1000 + k});
      }
    }
  }
  db.exec("COMMIT;");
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

// Takes --launches N and --nodes K out of the arguments.
void read_shape(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "--launches") == 0 || std::strcmp(argv[i], "--nodes") == 0) && i + 1 < argc) {
      const long value = std::strtol(argv[i + 1], nullptr, 10);
      if (value > 0) (argv[i][2] == 'l' ? shape().launches : shape().nodes) = value;
      ++i;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  read_shape(argc, argv);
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
