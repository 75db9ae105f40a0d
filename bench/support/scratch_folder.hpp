#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmoth::bench {

// A fresh folder under the temporary directory for generated inputs and
// written outputs, "NAME-XXXXXX", removed with its contents when the object
// goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name = "quillmoth-bench") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A path in the folder with no file behind it.
  std::string fresh(std::string_view name) const {
    const std::filesystem::path file = path_ / name;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmoth::bench
