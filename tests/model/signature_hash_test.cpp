#include <gtest/gtest.h>

#include <string>

#include "model/signature_hash.hpp"

namespace quillmoth {
namespace {

TEST(SignatureHash, KnownTexts) {
  EXPECT_EQ(signature_hash(""), 0x14650fb0739d0383ULL);
  EXPECT_EQ(signature_hash("abc"), 0xe16801510db89efdULL);
  // Bytes above 0x7f are taken unsigned, and a NUL byte is hashed like any other.
  EXPECT_NE(signature_hash(std::string("a\0b", 3)), signature_hash("ab"));
  EXPECT_NE(signature_hash("\xff"), signature_hash("\x7f"));
}

}  // namespace
}  // namespace quillmoth
