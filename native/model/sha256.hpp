#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/sha_blocks.hpp"

namespace quillmoth {

namespace sha256_detail {

using State = std::array<std::uint32_t, 8>;

// Compresses `count` consecutive 64-byte blocks into the state words.
using CompressBlocks = void (*)(State& state, const unsigned char* blocks, std::size_t count);

void compress_blocks_portable(State& state, const unsigned char* blocks, std::size_t count);

// The compression on the x86 SHA extensions, or nullptr when this CPU (or
// this build's target) has none.
CompressBlocks sha_extensions_compress();

// The fastest compression this CPU runs, chosen once per process.
CompressBlocks fastest_compress();

}  // namespace sha256_detail

// Incremental SHA-256 (FIPS 180-4). The digest proves which manifest, context
// file or profiler database an output was built from.
class Sha256 {
 public:
  Sha256();
  // Uses the given compression; the tests run every one available.
  explicit Sha256(sha256_detail::CompressBlocks compress);

  // Feeds bytes; ignored once the digest has been produced.
  Sha256& update(const void* data, std::size_t length);
  Sha256& update(std::string_view text) { return update(text.data(), text.size()); }

  // Finishes on the first call; later calls return the same 64 lowercase digits.
  std::string hex_digest();

 private:
  sha256_detail::CompressBlocks compress_;
  sha256_detail::State state_;
  ShaBlockBuffer blocks_;
};

std::string sha256_hex(std::string_view text);

// Streams the file through a fixed 1 MiB buffer. Throws std::invalid_argument
// "cannot open file for sha256: " + path when it cannot be opened, and
// "failed to read file for sha256: " + path when a read fails part way, so a
// digest never covers only part of a file.
std::string sha256_file_hex(const std::string& path);

}  // namespace quillmoth
