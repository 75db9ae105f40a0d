/*
 * Lists the places a default rule manifest may live and picks the one to load, with an environment
 * variable taking precedence over every candidate.
 */
#include "rules/default_manifest_search.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "model/file_checks.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

std::vector<std::string> default_manifest_candidates(const std::string& file_name, const std::string& invocation_path) {
  std::vector<std::string> candidates;
  // Only whether invocation_path is empty matters; its text is never read.
  if (!invocation_path.empty()) {
    std::error_code error;
    // Passing an error_code makes a failed lookup, such as where /proc is absent, skip this
    // candidate instead of throwing.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.is_absolute()) {
      // Two parent steps go from the executable to its install prefix: /opt/qm/bin/quillmoth gives
      // /opt/qm/share/quillmoth/<file_name>.
      candidates.push_back((executable.parent_path().parent_path() / "share" / "quillmoth" / file_name).string());
    }
  }
  candidates.push_back((fs::path(QUILLMOTH_SOURCE_DATA_DIR) / file_name).string());
  candidates.push_back((fs::path(QUILLMOTH_PACKAGE_DATA_DIR) / file_name).string());
  candidates.push_back((fs::path("/usr/share/quillmoth") / file_name).string());
  candidates.push_back((fs::path("/usr/local/share/quillmoth") / file_name).string());
  return candidates;
}

std::string find_default_manifest(const char* environment_variable, const std::string& file_name,
                                  const std::string& not_found_message, const std::string& invocation_path) {
  // The variable's path is returned without checking that it opens.
  if (const char* named = std::getenv(environment_variable); named != nullptr && *named != '\0') return named;
  for (const std::string& candidate : default_manifest_candidates(file_name, invocation_path)) {
    if (is_readable_file(candidate)) return candidate;
  }
  throw std::invalid_argument(not_found_message);
}

}  // namespace quillmoth
