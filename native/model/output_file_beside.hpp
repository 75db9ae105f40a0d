#pragma once

#include <filesystem>
#include <string>

namespace quillmoth {

// A new file beside an output, named "." + the output's name + a unique
// suffix and made with mode 0644, that takes the output's place whole when
// published. Until then the output is untouched; a file never published is
// removed when the object goes, so a failed write leaves the previous output
// (or none).
class OutputFileBeside {
 public:
  // Throws std::runtime_error "failed to open output path: <target>: <reason>"
  // when the file cannot be made.
  explicit OutputFileBeside(const std::filesystem::path& target);
  ~OutputFileBeside();
  OutputFileBeside(const OutputFileBeside&) = delete;
  OutputFileBeside& operator=(const OutputFileBeside&) = delete;

  const std::string& path() const { return path_; }

  // Writes all of `size` bytes through the open descriptor and closes it;
  // false when a write or the close fails.
  bool write_and_close(const char* data, std::size_t size);

  // Closes the descriptor, for a writer that opens the file by its path.
  void close();

  // Renames the file over the target. Throws std::runtime_error
  // "<failure>: <reason>" when the rename fails; the file is then removed.
  void publish(const std::string& failure);

 private:
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace quillmoth
