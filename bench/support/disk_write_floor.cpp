/*
 * Measures the time to write raw bytes to disk with plain POSIX calls, as a floor for the database
 * writers. One 1 MiB block is filled once and then written repeatedly inside timed_after_sync. The
 * file is removed after the timing, so the removal is not counted.
 */
#include "support/disk_write_floor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/measurements.hpp"

namespace quillmoth::bench {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

// Reads errno when it throws, so it must be called right after the call that failed.
[[noreturn]] void fail(const std::string& path, const char* step) {
  throw std::runtime_error(std::string("disk write floor: ") + step + " " + path + ": " + std::strerror(errno));
}

}  // namespace

double disk_write_floor_ms(const std::string& path, std::uint64_t bytes) {
  // Bytes no file system can store in fewer blocks than they take.
  std::vector<unsigned char> block(kBlockBytes);
  // Each byte is derived from its index, so the block is not a run of one value.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  const double ms = timed_after_sync([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path, "open");
    for (std::uint64_t done = 0; done < bytes;) {
      // The last block may be partial: 2.5 MiB is written as 1, 1 and 0.5 MiB.
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, bytes - done));
      const ssize_t n = ::write(fd, block.data(), size);
      if (n <= 0) {
        // Interrupted writes are retried; a write that returns 0 counts as a failure.
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        fail(path, "write");
      }
      done += static_cast<std::uint64_t>(n);
    }
    // The flush to disk falls inside the timed part, so the result covers the data actually
    // reaching the disk.
    if (::fdatasync(fd) != 0) {
      ::close(fd);
      fail(path, "fdatasync");
    }
    if (::close(fd) != 0) fail(path, "close");
  });
  std::error_code ignored;
  // Removal errors are ignored, so a leftover file does not fail the measurement.
  std::filesystem::remove(path, ignored);
  return ms;
}

}  // namespace quillmoth::bench
