#include "cuda_hygon/cuda_nsys_loader.hpp"

#include <stdexcept>

namespace quillmoth {

bool probe_cuda_nsys_profile(const std::string&) { return false; }

NativeIr load_cuda_nsys_profile(const CudaNsysLoadOptions&) {
  throw std::invalid_argument("the CUDA/Nsight loader is not available yet");
}

}  // namespace quillmoth
