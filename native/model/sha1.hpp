#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/sha_blocks.hpp"

namespace quillmoth {

// Incremental SHA-1 (FIPS 180-4). Not for integrity: its digest only names a
// text compactly, as the repeat labels of the collective matcher do.
class Sha1 {
 public:
  Sha1();

  // Feeds bytes; ignored once the digest has been produced.
  Sha1& update(const void* data, std::size_t length);
  Sha1& update(std::string_view text) { return update(text.data(), text.size()); }

  // Finishes on the first call; later calls return the same 40 lowercase digits.
  std::string hex_digest();

 private:
  // Compresses the 64-byte block at `block`.
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 5> state_;
  ShaBlockBuffer blocks_;
};

std::string sha1_hex(std::string_view text);

}  // namespace quillmoth
