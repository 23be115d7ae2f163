// White-space trimming and the quoting used in the reader's error texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inifile/text.hpp"

using namespace std::string_literals;
namespace text = chanvet::inifile::text;

TEST(IniText, Trim) {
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
    EXPECT_EQ(text::trim(in), want);
  }
  EXPECT_EQ(text::trimLeft(" \u3000a b "), "a b ");
  EXPECT_EQ(text::trimRight(" a b\u3000 "), " a b");
}

TEST(IniText, Quote) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"'`", R"("'`")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0\x01\x1f\x7f"s, R"("\x00\x01\x1f\x7f")"},
      {"\xff\xC2", R"("\xff\xc2")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},  // nor an overlong form
      {"h\u00e9\u4e2d\U0001F600\uFFFD", "\"h\u00e9\u4e2d\U0001F600\uFFFD\""},
      {"\u0085\u00a0\u00ad\u2028\u200b\ufeff\u3000", R"("\u0085\u00a0\u00ad\u2028\u200b\ufeff\u3000")"},
      {"\uE000\U000F0000", R"("\ue000\U000f0000")"},
      {"\uFFFE", R"("\ufffe")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    EXPECT_EQ(text::quote(in), want);
  }
}
