// The quoting used in the reader's error texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inifile/quote.hpp"

using namespace std::string_literals;
using chanvet::inifile::detail::quote;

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
      {"\u0085\u00a0\u00ad\u2028\u200b\ufeff\u3000",
       R"("\u0085\u00a0\u00ad\u2028\u200b\ufeff\u3000")"},
      {"\uE000\U000F0000", R"("\ue000\U000f0000")"},
      {"\uFFFE", R"("\ufffe")"},
  };
  for (const auto& [in, want] : cases) {
    // The input may hold NULs or broken UTF-8, so the trace shows it escaped.
    SCOPED_TRACE(::testing::PrintToString(in));
    EXPECT_EQ(quote(in), want);
  }
}
