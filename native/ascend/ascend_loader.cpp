#include "ascend/ascend_loader.hpp"

#include <stdexcept>

namespace quillmoth {

NativeIr load_ascend_profile(const AscendLoadOptions&) {
  throw std::invalid_argument("the Ascend loader is not available yet");
}

}  // namespace quillmoth
