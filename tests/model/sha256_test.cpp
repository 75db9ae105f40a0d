#include <gtest/gtest.h>

#include <string>

#include "model/sha256.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the padding boundary, fed at once and byte by byte; the
// digests of strings of 'a' are the published ones.
TEST(Sha256, PaddingAcrossBlockBoundaries) {
  struct Case {
    std::size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'a');
    EXPECT_EQ(sha256_hex(text), c.digest) << c.length;
    Sha256 bytewise;
    for (const char ch : text) bytewise.update(&ch, 1);
    EXPECT_EQ(bytewise.hex_digest(), c.digest) << c.length << " byte by byte";
  }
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
  for (const std::size_t size : {std::size_t{0}, std::size_t{8192}, std::size_t{16385}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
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
