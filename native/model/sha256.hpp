#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/sha_blocks.hpp"

namespace quillmoth {

// Incremental SHA-256 (FIPS 180-4). The digest proves which manifest, context
// file or profiler database an output was built from.
class Sha256 {
 public:
  Sha256();

  // Feeds bytes; ignored once the digest has been produced.
  Sha256& update(const void* data, std::size_t length);
  Sha256& update(std::string_view text) { return update(text.data(), text.size()); }

  // Finishes on the first call; later calls return the same 64 lowercase digits.
  std::string hex_digest();

 private:
  void compress(const ShaBlockBuffer::Block& block);

  std::array<std::uint32_t, 8> state_;
  ShaBlockBuffer blocks_;
};

std::string sha256_hex(std::string_view text);

// Streams the file through a fixed buffer. Throws std::invalid_argument
// "cannot open file for sha256: " + path when it cannot be opened, and
// "failed to read file for sha256: " + path when a read fails part way, so a
// digest never covers only part of a file.
std::string sha256_file_hex(const std::string& path);

}  // namespace quillmoth
