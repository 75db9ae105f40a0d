#include "support/golden_file.hpp"

#include <cstdlib>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

std::string golden_text(const std::filesystem::path& path, std::string_view actual) {
  if (std::getenv("QUILLMOTH_UPDATE_GOLDEN") != nullptr) write_file(path, actual);
  return read_file(path);
}

}  // namespace quillmoth::testing
