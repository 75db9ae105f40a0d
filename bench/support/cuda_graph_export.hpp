#pragma once

#include <string>

#include "model/native_ir.hpp"
#include "support/scratch_folder.hpp"

namespace quillmoth::bench {

// The shape of a generated Nsight Systems export of CUDA graph launches.
struct CudaGraphExportShape {
  long launches = 20000;
  long nodes = 32;  // kernel nodes per graph
};

// Writes an export of `launches` cudaGraphLaunch calls from one thread,
// alternating two graphs of `nodes` kernel nodes each over two streams of
// device 0, every kernel correlated with its launch. With `with_node_events`
// the graph node events are written too, so the loader builds one exact
// replay unit per launch; without them it skips the graph step.
void write_cuda_graph_export(const std::string& path, const CudaGraphExportShape& shape, bool with_node_events);

// The export a benchmark measures, in a scratch folder of its own: written
// with its graph node events on the first path() call, in the shape set
// before that (the command line's), and loaded as Nsight Systems with one
// thread.
class CudaGraphBenchExport {
 public:
  CudaGraphExportShape shape{62500, 32};

  const ScratchFolder& folder() const { return folder_; }
  const std::string& path();
  NativeIr load();

 private:
  ScratchFolder folder_;
  std::string path_;
};

// Takes "--launches N" and "--nodes K" out of the arguments into `shape`
// (values that are not positive are ignored); the rest stay in order.
void take_cuda_graph_shape_arguments(int& argc, char** argv, CudaGraphExportShape& shape);

}  // namespace quillmoth::bench
