#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "utils/utils.hpp"

namespace {

using chanvet::utils::Md5Hex;
using chanvet::utils::Md5HexMany;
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

// The texts hashed side by side give the digests of one-by-one hashing: the
// RFC vectors in every lane, and texts of every length around the block
// limits (55, 56, 63, 64 bytes and their multiples) mixed in one batch, so
// that lanes end after different numbers of blocks; a count that is no
// multiple of eight; nothing written past the last digest.
TEST(Md5, ManyAtOnceMatchOneByOne) {
  std::vector<std::string> texts;
  for (int round = 0; round < 8; ++round)
    for (const auto& v : kRfc1321) texts.emplace_back(v.input);
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 300; ++len) {
    std::string t(len, '\0');
    for (char& c : t) c = static_cast<char>(rng());  // any byte, NUL and 0x80 included
    texts.push_back(std::move(t));
  }
  std::shuffle(texts.begin() + 56, texts.end(), rng);
  for (std::size_t n :
       {texts.size(), std::size_t{8}, std::size_t{7}, std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(n);
    const std::vector<std::string_view> in(texts.begin(),
                                           texts.begin() + static_cast<std::ptrdiff_t>(n));
    std::string out(32 * n + 1, '#');
    Md5HexMany(in.data(), n, out.data());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(out.substr(32 * i, 32), Md5str(in[i]))
          << "text " << i << " of " << in[i].size() << " bytes";
    EXPECT_EQ(out.back(), '#') << "Md5HexMany wrote past its digests";
  }
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(Md5str(texts[i * 7 + 2]), kRfc1321[2].digest);
}

}  // namespace
