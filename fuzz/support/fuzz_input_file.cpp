/*
 * Gives each fuzz target one private scratch directory per process and writes input bytes into
 * named files inside it. The directory is a function-local static, so the first call of
 * fuzz_scratch_directory creates it. It is removed with its contents when statics are destroyed at
 * normal exit. write_fuzz_input_file goes through that function, so writing any file also creates
 * the directory.
 */
#include "support/fuzz_input_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quillmoth::fuzzing {

namespace {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::error_code error;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. If the chosen base is not a directory, /tmp is used;
    // is_directory with an error_code does not throw.
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) base = "/tmp";
    std::string pattern = base + "/quillmoth-fuzz-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("fuzz: cannot create scratch directory");
    path_ = buffer.data();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // Removal errors are ignored so the destructor never throws during exit.
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& fuzz_scratch_directory() {
  static const ScratchDirectory directory;
  return directory.path();
}

std::string write_fuzz_input_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
  std::string path = fuzz_scratch_directory() + "/" + std::string(name);
  // trunc replaces whatever the previous input left under the same name. The check after close
  // catches a failed open, write or flush. It throws a plain std::logic_error, which is none of
  // the kinds run_reader absorbs.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::logic_error("fuzz: cannot write input file " + path);
  return path;
}

}  // namespace quillmoth::fuzzing
