#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmoth {

// Folds one field of a key into the hash of the fields before it: a
// multiply and a fold of the high half down, so that every bit of every
// field reaches the low bits that pick a bucket or a slot.
constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t field) {
  const std::uint64_t mixed = (seed ^ field) * 0x9E3779B97F4A7C15ull;
  return mixed ^ (mixed >> 32);
}

// The hash of a key made of integer fields, in the order given. Signed
// fields are taken by their two's-complement bits.
template <class... Fields>
constexpr std::size_t hash_fields(Fields... fields) {
  std::uint64_t hash = 0;
  ((hash = hash_combine(hash, static_cast<std::uint64_t>(fields))), ...);
  return static_cast<std::size_t>(hash);
}

}  // namespace quillmoth
