#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmoth {

// The message handling that SHA-1 and SHA-256 share (FIPS 180-4): bytes are
// gathered into 64-byte blocks, full blocks go to the digest's compression
// function as compress(first_byte, block_count) -- straight from the caller's
// bytes when no partial block is pending, so a large update is not copied --
// and the last one is padded with 0x80, zeros and the message length in bits
// as a big-endian 64-bit number. Once finished it ignores further bytes and
// finishing again.
class ShaBlockBuffer {
 public:
  using Block = std::array<unsigned char, 64>;

  template <class Compress>
  void update(const void* data, std::size_t length, Compress&& compress) {
    if (finished_) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_bytes_ += length;
    while (length > 0) {
      if (used_ == 0 && length >= block_.size()) {
        const std::size_t whole = length / block_.size();
        compress(bytes, whole);
        bytes += whole * block_.size();
        length -= whole * block_.size();
        continue;
      }
      const std::size_t take = std::min(length, block_.size() - used_);
      std::copy(bytes, bytes + take, block_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ += take;
      bytes += take;
      length -= take;
      if (used_ == block_.size()) {
        compress(block_.data(), 1);
        used_ = 0;
      }
    }
  }

  // Pads the message and compresses its last one or two blocks.
  template <class Compress>
  void finish(Compress&& compress) {
    if (finished_) return;
    finished_ = true;
    const std::uint64_t bit_length = total_bytes_ * 8;
    block_[used_++] = 0x80;
    if (used_ > kLengthOffset) {
      std::fill(block_.begin() + static_cast<std::ptrdiff_t>(used_), block_.end(), 0);
      compress(block_.data(), 1);
      used_ = 0;
    }
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(used_), block_.begin() + kLengthOffset, 0);
    for (std::size_t i = 0; i < 8; ++i) {
      block_[kLengthOffset + i] = static_cast<unsigned char>(bit_length >> (56 - 8 * i));
    }
    compress(block_.data(), 1);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kLengthOffset = 56;

  Block block_{};
  std::size_t used_ = 0;
  std::uint64_t total_bytes_ = 0;
  bool finished_ = false;
};

// Word `index` of the 64-byte block at `block`, read big-endian.
inline std::uint32_t sha_block_word(const unsigned char* block, std::size_t index) {
  return (std::uint32_t{block[4 * index]} << 24) | (std::uint32_t{block[4 * index + 1]} << 16) |
         (std::uint32_t{block[4 * index + 2]} << 8) | std::uint32_t{block[4 * index + 3]};
}

// The digest words as lower-case hexadecimal, eight digits per word.
template <std::size_t N>
std::string sha_hex_words(const std::array<std::uint32_t, N>& words) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(8 * N);
  for (const std::uint32_t word : words) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
  }
  return hex;
}

}  // namespace quillmoth
