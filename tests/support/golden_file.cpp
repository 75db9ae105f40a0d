/*
 * Returns a golden file's text for comparison, first overwriting the file with `actual` when
 * QUILLMOTH_UPDATE_GOLDEN is set to any value, including an empty one.
 */
#include "support/golden_file.hpp"

#include <cstdlib>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

std::string golden_text(std::string_view relative, std::string_view actual) {
  const std::filesystem::path path = source_tree_path(relative);
  if (std::getenv("QUILLMOTH_UPDATE_GOLDEN") != nullptr) write_file(path, actual);
  return read_file(path);
}

}  // namespace quillmoth::testing
