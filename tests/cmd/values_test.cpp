// Value syntax of options: unsigned literals, booleans, CSV records, and the
// edit distance behind command suggestions.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/values.hpp"

namespace chanvet::cmd {
namespace {

// An empty optional means the text was refused. Signs, blanks, fractions and exponents are
// refused, and so is a value past 64 bits: 18446744073709551615 is kept, while one more gives
// nullopt instead of wrapping to 0.
TEST(CliParseUint, LiteralForms) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // The prefix picks the base: 0x1F is 1*16+15 = 31, and 017 is octal, 1*8+7 = 15, so 08 fails on
  // a digit that base lacks. An underscore must stand between two digits, one at a time, which
  // refuses 1__0, _1 and 1_. The x of 0x is no digit, so 0x_1 fails too.
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"1000", 1000},
      {"0x10", 16},
      {"0X1F", 31},
      {"0xff", 255},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000", 1000},
      {"1_0_0", 100},
      {"0x1_F", 31},
      {"0_17", 15},  // the leading 0 of octal counts as a digit
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"01777777777777777777777", UINT64_MAX},
      // invalid
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"0x", std::nullopt},
      {"0x_1", std::nullopt},
      {"0b", std::nullopt},
      {"0o", std::nullopt},
      {"08", std::nullopt},
      {"0b102", std::nullopt},
      {"0xg", std::nullopt},
      {"12abc", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"abc", std::nullopt},
  };
  // Comparing the optionals checks acceptance and value in one step. The quotes in the message
  // make blanks and the empty text visible.
  for (const auto& c : cases) EXPECT_EQ(ParseUint(c.text), c.want) << '"' << c.text << '"';
}

TEST(CliParseBool, OnlyTheTwelveForms) {
  // An empty optional equals neither true nor false, so a refused word fails here instead of
  // passing as false below.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(ParseBool(f), false) << f;
  // Case is not simply ignored: tRUE fails although TRUE, True and true pass. The text must match
  // as a whole, so 10 and padded words fail.
  for (const char* bad : {"", "yes", "no", "on", "tRUE", "fALSE", "2", " true", "true ", "10"})
    EXPECT_EQ(ParseBool(bad), std::nullopt) << '"' << bad << '"';
}

TEST(CliParseCsvRecord, Rfc4180Fields) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<V> want;
  };
  const Case cases[] = {
      {"", V{}},
      {"a", V{"a"}},
      {"a.m3u,b.m3u", V{"a.m3u", "b.m3u"}},
      {"a.m3u, b.m3u", V{"a.m3u", " b.m3u"}},  // spaces stay
      {" a , b ", V{" a ", " b "}},
      {"a,,b", V{"a", "", "b"}},
      {"a,", V{"a", ""}},
      {",", V{"", ""}},
      {"\"x,y\",z", V{"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", V{"say \"hi\""}},
      {"\"\"", V{""}},
      {"\"\",a", V{"", "a"}},
      {"\"a\nb\",c", V{"a\nb", "c"}},
      // a value is one record: line breaks are field text
      {"a\nb,c", V{"a\nb", "c"}},
      {"a\r\n", V{"a\r\n"}},
      {"a,\r", V{"a", "\r"}},
      // invalid
      {"a\"b", std::nullopt},     // quote inside an unquoted field
      {" \"a\"", std::nullopt},   // a space before the quote makes it unquoted
      {"\"ab\"c", std::nullopt},  // text after the closing quote
      {"\"ab", std::nullopt},     // no closing quote
      {"\"a\"\"", std::nullopt},  // doubled quote, then the end
      {"a,\"b", std::nullopt},
      {"\"a\"\n", std::nullopt},  // a line break is text after the closing quote
      {"\"a\"\r\n", std::nullopt},
      {"a\nb\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCsvRecord(c.text), c.want) << '"' << c.text << '"';
}

TEST(CliEditDistance, IgnoresCase) {
  EXPECT_EQ(EditDistance("chek", "check"), 1u);
  EXPECT_EQ(EditDistance("CHECK", "check"), 0u);
  // Swapping two neighbours has no price of its own: it costs two single-character edits.
  EXPECT_EQ(EditDistance("cehck", "check"), 2u);
  EXPECT_EQ(EditDistance("", "help"), 4u);
  EXPECT_EQ(EditDistance("version", "versoin"), 2u);
  // Two replacements (k to s, e to i) and one added g make 3.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
}

TEST(CliCharacterAt, WholeUtf8CharacterOrOneByte) {
  struct Case {
    std::string text;
    std::size_t at;
    std::string want;
  };
  const Case cases[] = {
      {"-x", 1, "x"},
      {"-\xC3\xA9", 1, "\xC3\xA9"},  // é
      {"-j\xC3\xA9r", 2, "\xC3\xA9"},
      {"-\xE2\x82\xAC", 1, "\xE2\x82\xAC"},           // €
      {"-\xF0\x9F\x98\x80-", 1, "\xF0\x9F\x98\x80"},  // U+1F600
      {"-\xF4\x8F\xBF\xBF", 1, "\xF4\x8F\xBF\xBF"},   // U+10FFFF
      {"-\xEF\xBF\xBF", 1, "\xEF\xBF\xBF"},           // U+FFFF
      // not well-formed: the byte alone
      {"-\xC3", 1, "\xC3"},              // cut off
      {"-\xC3(", 1, "\xC3"},             // no continuation byte
      {"-\xA9", 1, "\xA9"},              // stray continuation byte
      {"-\xC0\xAF", 1, "\xC0"},          // overlong "/"
      {"-\xE0\x80\xAF", 1, "\xE0"},      // overlong
      {"-\xED\xA0\x80", 1, "\xED"},      // surrogate
      {"-\xF4\x90\x80\x80", 1, "\xF4"},  // above U+10FFFF
      {"-\xF5\x80\x80\x80", 1, "\xF5"},
      {"-\xE2\x82", 1, "\xE2"},  // cut off
      {"-\xE2\x82(", 1, "\xE2"},
      {"-\xF0\x8F\xBF\xBF", 1, "\xF0"},  // overlong
      {"-\xF0\x9F\x98", 1, "\xF0"},      // cut off
      {"-\xF0\x9F(\x80", 1, "\xF0"},     // no third continuation byte
      {"-\xF0\x9F\x98(", 1, "\xF0"},     // no fourth
      {"-\xFF", 1, "\xFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CharacterAt(c.text, c.at), c.want) << testing::PrintToString(c.text);
}

TEST(CliParsePercent, DecimalFromZeroToHundred) {
  struct Case {
    const char* in;
    std::optional<double> want;
  };
  // Both bounds are included, so 100.0 passes and 100.01 does not. One trailing percent sign is
  // allowed. Digits may be missing before the point (.5) but not after it (5.), and a leading zero
  // does not mean octal.
  const Case cases[] = {
      {"0", 0.0},
      {"80", 80.0},
      {"92.5", 92.5},
      {"92.5%", 92.5},
      {".5", 0.5},
      {"100", 100.0},
      {"100.0", 100.0},
      {"007", 7.0},
      {"100.01", std::nullopt},
      {"101", std::nullopt},
      {"1e2", std::nullopt},
      {"-1", std::nullopt},
      {"5.", std::nullopt},
      {"", std::nullopt},
      {"%", std::nullopt},
      {" 5", std::nullopt},
      {"5%%", std::nullopt},
      {"0x10", std::nullopt},
      {"1_0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = ParsePercent(c.in);
    // Must come before the dereference below. ASSERT_EQ leaves the whole test, so a mismatch here
    // also skips the remaining cases.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

// A threshold is the nearest double to its decimal, as a shown share of two
// decimals is (hundredths / 100.0), so the two compare exactly.
TEST(CliParsePercent, TheNearestDoubleToTheDecimal) {
  for (int h : {1, 7657, 7674, 3333, 6667, 9999, 10, 5}) {
    const std::string text =
        std::to_string(h / 100) + "." + (h % 100 < 10 ? "0" : "") + std::to_string(h % 100);
    SCOPED_TRACE(text);
    const auto got = ParsePercent(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, static_cast<double>(h) / 100.0);
  }
  EXPECT_EQ(ParsePercent("99.99995"), 99.99995);
}

}  // namespace
}  // namespace chanvet::cmd
