/*
 * Computes SHA-256 incrementally through a replaceable block function. On x86, when CPUID reports
 * SHA instructions, that function is the one built on them; otherwise it is the portable loop. The
 * choice is made once per process. Sha256 feeds runs of whole 64-byte blocks from a shared buffer
 * to the chosen function. sha256_file_hex streams a file through one context.
 */
#include "model/sha256.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUILLMOTH_SHA256_X86 1
#endif

namespace quillmoth {

namespace {

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Callers pass only constant counts from 2 to 25, never 0, which would shift by 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#if defined(QUILLMOTH_SHA256_X86)

// Enables these instructions for the marked functions only; they run only after
// cpu_has_sha_extensions confirms them.
#define QUILLMOTH_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds: the SHA instruction does two at a time on the state held as
// ABEF and CDGH, taking the next two message-plus-constant words from the low
// half of `words`.
QUILLMOTH_SHA_TARGET inline __attribute__((always_inline)) void four_rounds(__m128i& abef, __m128i& cdgh,
                                                                          __m128i message, int group) {
  // Adds this group's four round constants to its four message words; group 0 covers rounds 0 to
  // 3.
  const __m128i words = _mm_add_epi32(
      message, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + 4 * group)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
  // Shuffle 0x0E moves words 2 and 3 into the low half for the second pair of rounds, with the
  // roles of the two halves swapped.
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0E));
}

// Message words t..t+3 from the four groups before them (oldest first).
QUILLMOTH_SHA_TARGET inline __attribute__((always_inline)) __m128i next_message(__m128i w16, __m128i w12,
                                                                              __m128i w8, __m128i w4) {
  // msg1 combines the oldest group with sigma0 of the next words, alignr supplies the words seven
  // back, and msg2 adds sigma1 of the words two back.
  const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
  return _mm_sha256msg2_epu32(partial, w4);
}

QUILLMOTH_SHA_TARGET void compress_blocks_sha_extensions(sha256_detail::State& state, const unsigned char* blocks,
                                                         std::size_t count) {
  // Reverses the bytes of each 32-bit word: the message is big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  // The state is stored a to h in memory order; these shuffles and the blend regroup it into ABEF
  // and CDGH, with a in the top lane, as the round instruction takes it.
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (std::size_t block = 0; block < count; ++block, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byte_swap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byte_swap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byte_swap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byte_swap);
    four_rounds(abef, cdgh, w0, 0);
    four_rounds(abef, cdgh, w1, 1);
    four_rounds(abef, cdgh, w2, 2);
    four_rounds(abef, cdgh, w3, 3);
    // Three passes make groups 4 to 15, rounds 16 to 63; each new group overwrites the oldest of
    // the four rolling message registers.
    for (int group = 4; group < 16; group += 4) {
      w0 = next_message(w0, w1, w2, w3);
      four_rounds(abef, cdgh, w0, group);
      w1 = next_message(w1, w2, w3, w0);
      four_rounds(abef, cdgh, w1, group + 1);
      w2 = next_message(w2, w3, w0, w1);
      four_rounds(abef, cdgh, w2, group + 2);
      w3 = next_message(w3, w0, w1, w2);
      four_rounds(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the regrouping, storing a to h back in memory order, so either block function can
  // continue from the state.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_sha_extensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid answers 0 for a leaf the CPU does not report; leaf 7 is checked the same way
  // before its SHA bit is read.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

#endif

}  // namespace

namespace sha256_detail {

void compress_blocks_portable(State& state, const unsigned char* blocks, std::size_t count) {
  for (std::size_t block = 0; block < count; ++block, blocks += 64) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) w[i] = sha_block_word(blocks, i);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each round computes t1 and t2, then shifts the registers down one place: e becomes d plus
    // t1, and a becomes t1 plus t2.
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + ch + kRoundConstants[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

CompressBlocks sha_extensions_compress() {
#if defined(QUILLMOTH_SHA256_X86)
  // The CPUID query runs once, on the first call, and its answer is reused.
  static const bool available = cpu_has_sha_extensions();
  return available ? &compress_blocks_sha_extensions : nullptr;
#else
  return nullptr;
#endif
}

CompressBlocks fastest_compress() {
  static const CompressBlocks chosen = [] {
    const CompressBlocks accelerated = sha_extensions_compress();
    return accelerated != nullptr ? accelerated : &compress_blocks_portable;
  }();
  return chosen;
}

}  // namespace sha256_detail

Sha256::Sha256() : Sha256(sha256_detail::fastest_compress()) {}

// update and hex_digest call compress directly, so it must not be null; sha_extensions_compress
// returns null where the instructions are unavailable.
Sha256::Sha256(sha256_detail::CompressBlocks compress)
    : compress_(compress),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

Sha256& Sha256::update(const void* data, std::size_t length) {
  blocks_.update(data, length,
                 [this](const unsigned char* blocks, std::size_t count) { compress_(state_, blocks, count); });
  return *this;
}

std::string Sha256::hex_digest() {
  // Padding and the final blocks go through the same block function as the data.
  blocks_.finish([this](const unsigned char* blocks, std::size_t count) { compress_(state_, blocks, count); });
  return sha_hex_words(state_);
}

std::string sha256_hex(std::string_view text) { return Sha256().update(text).hex_digest(); }

std::string sha256_file_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot open file for sha256: " + path);
  Sha256 context;
  // The one-mebibyte buffer is on the heap and reused for every read.
  std::vector<char> chunk(std::size_t{1} << 20);
  while (true) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    // A short last read sets eof and fail but still reports its bytes in gcount, so they are
    // hashed before the loop ends.
    if (got > 0) context.update(chunk.data(), static_cast<std::size_t>(got));
    if (in.bad()) throw std::invalid_argument("failed to read file for sha256: " + path);
    // An empty file ends after one empty read; a file of exactly one chunk needs a second, empty
    // read to end.
    if (got == 0 || in.eof() || in.fail()) break;
  }
  return context.hex_digest();
}

}  // namespace quillmoth
