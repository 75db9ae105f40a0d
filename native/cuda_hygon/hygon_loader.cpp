#include "cuda_hygon/hygon_loader.hpp"

#include <stdexcept>

namespace quillmoth {

bool probe_hygon_profile(const std::string&) { return false; }

NativeIr load_hygon_profile(const HygonLoadOptions&) {
  throw std::invalid_argument("the Hygon loader is not available yet");
}

}  // namespace quillmoth
