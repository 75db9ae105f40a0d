/*
 * Puts paths in an absolute lexical normal form and matches a path against that form, first by
 * text, then by file identity.
 */
#include "model/normalised_path.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

fs::path normalised_path(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

fs::path normalised_path(const fs::path& path, std::error_code& error) {
  const fs::path absolute = fs::absolute(path, error);
  // When the path cannot be made absolute, only the path as given is normalised.
  return (error ? path : absolute).lexically_normal();
}

bool names_same_file(const fs::path& normalised, const fs::path& path) {
  std::error_code error;
  if (normalised_path(path, error) == normalised) return true;
  return fs::equivalent(normalised, path, error) && !error;
}

}  // namespace quillmoth
