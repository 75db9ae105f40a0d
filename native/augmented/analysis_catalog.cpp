/*
 * Both catalog writers reject their work by throwing std::invalid_argument; the context writer
 * instead returns without writing when its path list is empty.
 */
#include "augmented/analysis_catalog.hpp"

#include <stdexcept>

namespace quillmoth {

void write_analysis_catalog(std::string_view, const RawSourceSnapshot&, const NativeIr&) {
  throw std::invalid_argument("analysis catalog is not available yet");
}

void write_context_analysis_catalog(std::string_view, const std::vector<std::string>& context_paths) {
  if (!context_paths.empty()) throw std::invalid_argument("scheduler context catalog is not available yet");
}

}  // namespace quillmoth
