/*
 * Path probes that give std::filesystem an error_code so that any failure reads as false, plus a
 * readability check that simply tries to open the file in binary mode.
 */
#include "model/file_checks.hpp"

#include <fstream>
#include <system_error>

namespace quillmoth {

bool is_regular_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_directory_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_readable_file(const std::string& path) {
  const std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace quillmoth
