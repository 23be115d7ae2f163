#include <gtest/gtest.h>

#include <string>

#include "utils/utils.hpp"

namespace {

using chanvet::utils::Md5Hex;
using chanvet::utils::Md5str;

struct Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const auto& v : kRfc1321) {
    EXPECT_EQ(Md5str(v.input), v.digest) << "input: \"" << v.input << "\"";
    char buf[34];
    buf[32] = '#';
    buf[33] = '#';
    Md5Hex(v.input, buf);
    EXPECT_EQ(std::string(buf, 32), v.digest) << "input: \"" << v.input << "\"";
    EXPECT_EQ(buf[32], '#') << "Md5Hex wrote past its 32 digits";
  }
}

TEST(Md5, HashesBytesAsTheyStand) {
  // No normalisation: embedded NUL, high bytes and trailing blanks all count.
  const std::string withNul("a\0b", 3);
  EXPECT_NE(Md5str(withNul), Md5str("a"));
  EXPECT_NE(Md5str("http://x/ "), Md5str("http://x/"));
  EXPECT_EQ(Md5str("\xff\xfe").size(), 32u);
  EXPECT_EQ(Md5str(withNul), Md5str(std::string_view("a\0b", 3)));
}

}  // namespace
