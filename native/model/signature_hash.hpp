#pragma once

#include <cstdint>
#include <string_view>

namespace quillmoth {

// The 64-bit hash that names graph templates, replay body templates and
// composition candidates: FNV-1a over the text's bytes, started from a basis
// of this program's own (0x14650fb0739d0383) instead of the published one.
// Ascend and CUDA graph reconstruction use the same function, so equal texts
// hash alike across providers.
constexpr std::uint64_t kSignatureHashBasis = 0x14650fb0739d0383ULL;

constexpr std::uint64_t signature_hash(std::string_view text) {
  std::uint64_t hash = kSignatureHashBasis;
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace quillmoth
