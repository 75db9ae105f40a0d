#include "ascend/split_loader.hpp"

#include <stdexcept>

namespace quillmoth {

NativeIr load_ascend_split_profile(const AscendLoadOptions&) {
  throw std::invalid_argument("the Ascend split profile loader is not available yet");
}

}  // namespace quillmoth
