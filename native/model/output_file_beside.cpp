#include "model/output_file_beside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quillmoth {

namespace fs = std::filesystem;

OutputFileBeside::OutputFileBeside(const fs::path& target)
    : target_(target), path_((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string()) {
  fd_ = mkstemp(path_.data());
  if (fd_ < 0) {
    throw std::runtime_error("failed to open output path: " + target.string() + ": " + std::strerror(errno));
  }
  // mkstemp makes the file private (0600); an output is readable like any
  // file the user writes.
  if (fchmod(fd_, 0644) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    fs::remove(path_, ignored);
    throw std::runtime_error("failed to open output path: " + target.string() + ": " + std::strerror(error));
  }
}

OutputFileBeside::~OutputFileBeside() {
  close();
  if (published_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

bool OutputFileBeside::write_and_close(const char* data, std::size_t size) {
  bool written = fd_ >= 0;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fd_ >= 0 && ::close(fd_) != 0) written = false;
  fd_ = -1;
  return written;
}

void OutputFileBeside::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void OutputFileBeside::publish(const std::string& failure) {
  close();
  std::error_code ec;
  fs::rename(path_, target_, ec);
  if (ec) throw std::runtime_error(failure + ": " + ec.message());
  published_ = true;
}

}  // namespace quillmoth
