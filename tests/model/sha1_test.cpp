#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "model/sha1.hpp"

namespace quillmoth {
namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// The FIPS 180-4 examples, then strings of 'a' around the padding boundary
// (55 bytes leave room for the length in the last block, 56 do not).
const Vector kVectors[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"63 a", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {"64 a", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"65 a", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
};

TEST(Sha1, DigestsOfWholeMessages) {
  for (const Vector& v : kVectors) EXPECT_EQ(sha1_hex(v.message), v.digest) << v.name;
}

// A message fed in two parts, cut where a block fills or its padding would
// start, gives the digest of the whole.
TEST(Sha1, DigestDoesNotDependOnHowTheMessageIsFed) {
  for (const Vector& v : kVectors) {
    for (const std::size_t cut : {55, 56, 63, 64}) {
      const std::size_t first = std::min(cut, v.message.size());
      Sha1 context;
      context.update(std::string_view(v.message).substr(0, first));
      context.update(std::string_view(v.message).substr(first));
      EXPECT_EQ(context.hex_digest(), v.digest) << v.name << " cut at " << cut;
    }
    if (v.message.size() > 200) continue;
    Sha1 bytewise;
    for (const char c : v.message) bytewise.update(&c, 1);
    EXPECT_EQ(bytewise.hex_digest(), v.digest) << v.name << " byte by byte";
  }
}

TEST(Sha1, FinishedContextIgnoresUpdates) {
  Sha1 context;
  context.update("abc");
  const std::string first = context.hex_digest();
  context.update("more");
  EXPECT_EQ(context.hex_digest(), first);
  EXPECT_EQ(first, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace quillmoth
