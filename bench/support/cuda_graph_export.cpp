/*
 * Generates a synthetic Nsight Systems SQLite export of CUDA graph launches and lets benchmarks
 * set its shape from the command line. Each launch writes one runtime row followed by `nodes`
 * kernel rows that carry its correlation id. CudaGraphBenchExport writes the file into its scratch
 * folder on the first path() call and reuses it afterwards, and load() reads it back through the
 * Nsight Systems loader.
 */
#include "support/cuda_graph_export.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "support/bench_database.hpp"

namespace quillmoth::bench {

namespace {

// Process 100 of VM 1 launches from thread 101.
constexpr std::int64_t kGlobalTid = (std::int64_t{1} << 48) | (std::int64_t{100} << 24) | 101;
// The same process bits as kGlobalTid, without the thread part.
constexpr std::int64_t kGlobalPid = (std::int64_t{1} << 48) | (std::int64_t{100} << 24);

}  // namespace

void write_cuda_graph_export(const std::string& path, const CudaGraphExportShape& shape, bool with_node_events) {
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
    std::int64_t time = 1000;
    for (long launch = 0; launch < shape.launches; ++launch) {
      const std::int64_t correlation = launch + 1;
      // Launches alternate between graph 0 and graph 1. A node's id is graph * 1000 + k, so node 5
      // of launch 3 gets id 1005.
      const std::int64_t graph = launch % 2;
      runtime.row({time, time + 10, kGlobalTid, correlation, 1});
      for (long k = 0; k < shape.nodes; ++k) {
        const std::int64_t start = time + 20 + 10 * k;
        // Kernels alternate between streams 7 and 8. shortName cycles through string ids 2 to 4,
        // offset by the graph, so node 0 of graph 1 is 3 ('softmax_kernel').
        kernel.row({start, start + 8, 0, 1, 7 + (k % 2), correlation, kGlobalPid, 2 + (k + graph) % 3,
                    graph * 1000 + k});
      }
      // Step past the launch's gap, its kernels at 10 ns each, and 100 ns of idle time: 32 nodes
      // advance `time` by 440.
      time += 20 + 10 * shape.nodes + 100;
    }
    if (with_node_events) {
      for (std::int64_t graph = 0; graph < 2; ++graph) {
        // Node events are written once per node of each of the two graphs, with the original id
        // equal to the node id.
        for (long k = 0; k < shape.nodes; ++k) node.row({graph * 1000 + k, graph * 1000 + k});
      }
    }
  }
  db.exec("COMMIT;");
}

void take_cuda_graph_shape_arguments(int& argc, char** argv, CudaGraphExportShape& shape) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "--launches") == 0 || std::strcmp(argv[i], "--nodes") == 0) && i + 1 < argc) {
      const long value = std::strtol(argv[i + 1], nullptr, 10);
      // The third character tells the two flags apart: 'l' for "--launches", otherwise "--nodes".
      if (value > 0) (argv[i][2] == 'l' ? shape.launches : shape.nodes) = value;
      // The value is consumed even when it is ignored for not being positive.
      ++i;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

const std::string& CudaGraphBenchExport::path() {
  // An empty path means the export has not been written yet.
  if (path_.empty()) {
    const std::string p = folder_.fresh("graphs.sqlite");
    write_cuda_graph_export(p, shape, true);
    path_ = p;
  }
  return path_;
}

NativeIr CudaGraphBenchExport::load() {
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path(), "cuda_nsys_sqlite", 1, false});
}

}  // namespace quillmoth::bench
