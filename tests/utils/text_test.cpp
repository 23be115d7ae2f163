// The shared text helpers: the UTF-8 decoder against the definition of
// well-formed UTF-8, the white-space sets and their trims, and the line
// splitter.
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using chanvet::utils::LineSplitter;
namespace utils = chanvet::utils;
namespace utf8 = chanvet::utils::utf8;

// gtest cannot print a char32_t.
std::uint32_t u(char32_t c) { return c; }

// The definition, written without the decoder's byte ranges: a sequence is
// well formed when its bits give a Unicode scalar value whose shortest
// encoding is exactly that sequence.
bool wellFormed(const std::string& seq, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(seq[0]);
  std::size_t len;
  char32_t v;
  if (b0 < 0x80) {
    len = 1, v = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07;
  } else {
    return false;
  }
  if (seq.size() != len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(seq[k]);
    if ((b & 0xC0) != 0x80) return false;
    v = v << 6 | (b & 0x3F);
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  std::string shortest;
  utf8::Append(shortest, v);
  if (shortest != seq) return false;
  *cp = v;
  return true;
}

// Decodes `s` at 0 and checks the result against the definition: the longest
// well-formed prefix of at most four bytes, else U+FFFD of one byte.
void expectAsDefined(const std::string& s) {
  const utf8::Rune r = utf8::Decode(s, 0);
  EXPECT_EQ(utf8::SequenceLength(s, 0), r.valid ? r.len : 0);
  char32_t cp = 0;
  std::size_t len = 0;
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n)
    if (wellFormed(s.substr(0, n), &cp)) {
      len = n;
      break;
    }
  if (len == 0) {
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(u(r.cp), u(utf8::kReplacement));
    EXPECT_EQ(r.len, 1u);
  } else {
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(u(r.cp), u(cp));
    EXPECT_EQ(r.len, len);
  }
}

TEST(Utf8Decode, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    utf8::Append(s, cp);
    const utf8::Rune r = utf8::Decode(s + "x", 0);
    ASSERT_TRUE(r.valid) << std::hex << u(cp);
    ASSERT_EQ(u(r.cp), u(cp));
    ASSERT_EQ(r.len, s.size());
  }
}

TEST(Utf8Decode, EveryShortSequenceAsDefined) {
  // Every one- and two-byte text, and every three-byte text that starts with a
  // lead byte of a longer sequence; four-byte leads are covered with their
  // second byte, where all their bounds lie.
  for (int a = 0; a < 256; ++a) {
    std::string one(1, static_cast<char>(a));
    SCOPED_TRACE(a);
    expectAsDefined(one);
    for (int b = 0; b < 256; ++b) {
      std::string two = one + static_cast<char>(b);
      expectAsDefined(two);
      if (a < 0xE0) continue;
      for (int c = 0; c < 256; ++c) {
        std::string three = two + static_cast<char>(c);
        expectAsDefined(three);
        if (a >= 0xF0) expectAsDefined(three + "\x80");
      }
    }
  }
}

TEST(Utf8Decode, BoundsOfTheLeadBytes) {
  struct Case {
    std::string in;
    char32_t cp;
    std::size_t len;
  } cases[] = {
      {"\xC1\xBF", utf8::kReplacement, 1},  // overlong two-byte form
      {"\xC2\x80", 0x80, 2},
      {"\xE0\x9F\xBF", utf8::kReplacement, 1},  // overlong three-byte form
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xED\xA0\x80", utf8::kReplacement, 1},      // surrogate
      {"\xF0\x8F\xBF\xBF", utf8::kReplacement, 1},  // overlong four-byte form
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xF4\x90\x80\x80", utf8::kReplacement, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", utf8::kReplacement, 1},
      {"\xE2\x82", utf8::kReplacement, 1},  // cut off
      {"\x80", utf8::kReplacement, 1},
      {"\xEF\xBF\xBD", utf8::kReplacement, 3},  // U+FFFD itself is valid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    const utf8::Rune r = utf8::Decode(c.in, 0);
    EXPECT_EQ(u(r.cp), u(c.cp));
    EXPECT_EQ(r.len, c.len);
    EXPECT_EQ(r.valid, c.len > 1);
  }
  // Decoding starts at the position given and stops at the end of the view.
  EXPECT_EQ(u(utf8::Decode("ab\xC3\xA9", 2).cp), 0xE9u);
  EXPECT_FALSE(utf8::Decode(std::string_view("\xC3\xA9", 1), 0).valid);
}

TEST(UnicodeSpace, IsTheWhiteSpaceSet) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (utils::IsUnicodeSpace(c)) {
      ++count;
      EXPECT_NE(std::find(white.begin(), white.end(), c), white.end()) << std::hex << u(c);
    }
  EXPECT_EQ(count, white.size());
}

TEST(UnicodeSpace, Trim) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\fx \t\r\n\v\f", "x"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000\u00a0\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\xC2x\xC2", "\xC2x\xC2"},          // a cut sequence is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},          // a lone continuation byte neither
      {"\x80\x80\x80\xA0", "\x80\x80\x80\xA0"},
      {"a\xE3\x80\x80", "a"},
      {"\xE3\x80\x80", ""},
      {"\x80\xE3\x80\x80", "\x80"},
      {"\0 x \0"s, "\0 x \0"s},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    EXPECT_EQ(utils::TrimUnicodeSpace(in), want);
  }
  EXPECT_EQ(utils::TrimUnicodeSpaceLeft(" \u3000a b "), "a b ");
  EXPECT_EQ(utils::TrimUnicodeSpaceRight(" a b\u3000 "), " a b");
}

TEST(UnicodeSpace, PrefixAndSuffixOfEveryCharacter) {
  // Each character alone, before and after text: its length when it is white
  // space, 0 otherwise; the same at either end.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    utf8::Append(ch, c);
    const std::size_t want = utils::IsUnicodeSpace(c) ? ch.size() : 0;
    ASSERT_EQ(utils::UnicodeSpacePrefix(ch + "a"), want) << std::hex << u(c);
    ASSERT_EQ(utils::UnicodeSpaceSuffix("a" + ch), want) << std::hex << u(c);
    ASSERT_EQ(utils::UnicodeSpaceSuffix("\xE3" + ch), want) << std::hex << u(c);
  }
}

TEST(AsciiTrims, EachRemovesItsOwnSet) {
  const std::string in = "\n\t\r \v x \v \r\t\n";
  EXPECT_EQ(utils::TrimSpaces(in), in);
  EXPECT_EQ(utils::TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(utils::TrimSpaces("\t a \t"), "\t a \t");
  EXPECT_EQ(utils::TrimSpaceTab(" \t a \t "), "a");
  EXPECT_EQ(utils::TrimSpaceTab("\n a \r"), "\n a \r");
  EXPECT_EQ(utils::TrimLfTabSpace("\n\t a \t\n"), "a");
  EXPECT_EQ(utils::TrimLfTabSpace("\r a \r"), "\r a \r");
  EXPECT_EQ(utils::TrimSpaceTabCrLf("\r\n\t a \t\r\n"), "a");
  EXPECT_EQ(utils::TrimSpaceTabCrLf("\v a \f"), "\v a \f");
  for (auto trim :
       {utils::TrimSpaces, utils::TrimSpaceTab, utils::TrimLfTabSpace, utils::TrimSpaceTabCrLf}) {
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xC2\xA0"), "\xC2\xA0");  // no-break space is not ASCII
  }
}

TEST(LineSplitter, LinesEndAtLfOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\nb\rc\n\nd", {"a\r", "b\rc", "", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    LineSplitter lines(c.text);
    std::vector<std::string> got;
    std::string_view line;
    while (lines.Next(line)) {
      EXPECT_EQ(lines.OffsetOf(line), static_cast<std::size_t>(line.data() - c.text.data()));
      got.emplace_back(line);
      EXPECT_EQ(lines.Done(), got.size() == c.lines.size());
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_FALSE(lines.Next(line));
  }
}

}  // namespace
