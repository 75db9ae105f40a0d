#include "perfetto/distributed_alignment.hpp"

#include <stdexcept>

namespace quillmoth {

DistributedAlignmentPlan build_distributed_alignment(const PerfettoExportOptions& options) {
  if (!options.distributed_ranks.empty()) {
    throw std::invalid_argument("distributed Perfetto export is not available yet");
  }
  return {};
}

}  // namespace quillmoth
