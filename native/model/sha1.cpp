/*
 * Computes SHA-1 incrementally. Bytes go to a shared block buffer that calls back with whole
 * 64-byte blocks, and compress folds each block into the five-word state. hex_digest has the
 * buffer pad the tail through the same compress, then prints the state as hex.
 */
#include "model/sha1.hpp"

namespace quillmoth {

namespace {

// Callers pass only 1, 5 and 30; a count of 0 would shift by 32, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sha1::Sha1() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0} {}

Sha1& Sha1::update(const void* data, std::size_t length) {
  // The buffer keeps a partial block between calls and passes whole blocks back to back, so block
  // i starts at 64 * i.
  blocks_.update(data, length, [this](const unsigned char* blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) compress(blocks + 64 * i);
  });
  return *this;
}

void Sha1::compress(const unsigned char* block) {
  std::array<std::uint32_t, 80> w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = sha_block_word(block, i);
  // Expands the 16 message words to 80, each later word the rotated XOR of four earlier ones.
  for (std::size_t i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (std::size_t i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding the block's result to the prior state chains each block onto the ones before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

std::string Sha1::hex_digest() {
  blocks_.finish([this](const unsigned char* block, std::size_t) { compress(block); });
  return sha_hex_words(state_);
}

std::string sha1_hex(std::string_view text) { return Sha1().update(text).hex_digest(); }

}  // namespace quillmoth
