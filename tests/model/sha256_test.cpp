#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "model/sha256.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Every compression this build and CPU can run: the portable one always, the
// SHA-extensions one where the CPU has them. Each must give the published
// digests however the message is fed.
struct Compression {
  const char* name;
  sha256_detail::CompressBlocks compress;
};

class Sha256Compression : public ::testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    if (GetParam().compress == nullptr) GTEST_SKIP() << GetParam().name << " is not available on this CPU";
  }
  std::string digest(std::string_view text) const { return Sha256(GetParam().compress).update(text).hex_digest(); }
};

// Byte i of the test messages: every byte value occurs, no block repeats.
std::string patterned_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
  return bytes;
}

TEST_P(Sha256Compression, StandardVectors) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths around the padding boundary: 55 bytes leave room for the
      // length in the last block, 56 do not.
      {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest(c.message), c.digest) << c.name;
    Sha256 bytewise(GetParam().compress);
    for (const char ch : c.message) bytewise.update(&ch, 1);
    EXPECT_EQ(bytewise.hex_digest(), c.digest) << c.name << " byte by byte";
  }
}

// The digests of the patterned messages of every length 0..130 (up to three
// blocks), hex-concatenated and hashed once more, against the published
// value of the same construction.
TEST_P(Sha256Compression, EveryLengthUpToThreeBlocks) {
  std::string digests;
  for (std::size_t length = 0; length <= 130; ++length) digests += digest(patterned_bytes(length));
  EXPECT_EQ(digest(digests), "df7cf485a2d6fe3a996716f433f6955981666ddaf812b931ade9be92ba36c286");
}

// A message over a mebibyte fed in pieces of every awkward size: pieces that
// leave a partial block pending, whole blocks straight from the input, and
// one large run of blocks.
TEST_P(Sha256Compression, PiecesGiveTheDigestOfTheWhole) {
  std::string message((std::size_t{1} << 20) | 65, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  const char* expected = "5b06738e4a7480c786eda5a58de1861e5775982b1f41c48c320692c028bcee6e";
  EXPECT_EQ(digest(message), expected);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{200}, std::size_t{100000}}) {
    Sha256 context(GetParam().compress);
    for (std::size_t at = 0; at < message.size(); at += piece) {
      context.update(message.data() + at, std::min(piece, message.size() - at));
    }
    EXPECT_EQ(context.hex_digest(), expected) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, Sha256Compression,
                         ::testing::Values(Compression{"portable", &sha256_detail::compress_blocks_portable},
                                           Compression{"sha_extensions", sha256_detail::sha_extensions_compress()}),
                         [](const ::testing::TestParamInfo<Compression>& info) { return std::string(info.param.name); });

// The default context runs the fastest compression; on a CPU with the SHA
// extensions that must be them, so the speed-up is not silently lost.
TEST(Sha256, DefaultContextUsesTheFastestCompression) {
  const sha256_detail::CompressBlocks accelerated = sha256_detail::sha_extensions_compress();
  EXPECT_EQ(sha256_detail::fastest_compress(),
            accelerated != nullptr ? accelerated : &sha256_detail::compress_blocks_portable);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FinishedContextIgnoresUpdates) {
  Sha256 context;
  context.update("abc");
  const std::string first = context.hex_digest();
  context.update("more");
  EXPECT_EQ(context.hex_digest(), first);
}

TEST(Sha256File, MatchesTheTextDigestAcrossChunkSizes) {
  const testing::TempDir dir;
  // Empty, one short read, and past the read buffer by a partial block.
  for (const std::size_t size : {std::size_t{0}, std::size_t{8192}, (std::size_t{1} << 20) + 100}) {
    const std::string bytes = patterned_bytes(size);
    const std::string path = testing::write_file(dir.path() / ("f" + std::to_string(size)), bytes);
    EXPECT_EQ(sha256_file_hex(path), sha256_hex(bytes)) << size;
  }
}

TEST(Sha256File, MissingAndUnreadableFilesThrow) {
  const testing::TempDir dir;
  const std::string missing = dir.file("missing");
  try {
    sha256_file_hex(missing);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "cannot open file for sha256: " + missing);
  }
  // A directory opens as a stream on Linux but every read fails: the digest
  // of the bytes read so far must never be returned.
  const std::string folder = dir.path().string();
  EXPECT_THROW(sha256_file_hex(folder), std::invalid_argument);
}

}  // namespace
}  // namespace quillmoth
